#include "extension/PlaceholderFile.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "engine/support/Json.h"
#include "extension/StateStore.h"
#include "platform/AtomicFile.h"

namespace vorlane {

template <>
struct JsonCodec<ProxyDNS::Slot> {
    static ProxyDNS::Slot decode(const Json& value) {
        json::requireObject(value, "a placeholder");
        return {json::required<std::int64_t>(value, "slot"), json::required<std::string>(value, "domain"),
                json::optional<Uuid>(value, "route"), json::optional<bool>(value, "shared").value_or(false),
                json::optional<std::uint32_t>(value, "user")};
    }
    static Json encode(const ProxyDNS::Slot& value) {
        Json object{{"slot", value.index}, {"domain", value.domain}};
        json::putOptional(object, "route", value.route);
        if (value.shared) object["shared"] = true;
        json::putOptional(object, "user", value.user);
        return object;
    }
};

namespace {

// The table as a file holds it: one written since placeholders are kept per user says so
// ("byUser"); an earlier version's names no user.
struct StoredTable {
    ProxyDNS::Table table;
    bool byUser = true;
};

}  // namespace

template <>
struct JsonCodec<StoredTable> {
    static StoredTable decode(const Json& value) {
        json::requireObject(value, "the placeholder table");
        return {{json::required<std::vector<ProxyDNS::Slot>>(value, "slots"), json::required<std::int64_t>(value, "next")},
                json::optional<bool>(value, "byUser").value_or(false)};
    }
    static Json encode(const StoredTable& value) {
        return Json{{"slots", JsonCodec<std::vector<ProxyDNS::Slot>>::encode(value.table.slots)},
                    {"next", value.table.next},
                    {"byUser", true}};
    }
};

void PlaceholderFile::load(ProxyDNS& dns, const UnreadableNote& note, std::optional<std::uint32_t> earlierUser) {
    const std::int64_t capacity = dns.capacity();
    // The stretch a crashed daemon may have handed out after its last write.
    const std::int64_t margin = std::min(kUnsavedMargin, capacity / 2);
    std::optional<ProxyDNS::Table> table;
    std::optional<std::string> unreadable;
    bool earlier = false;
    try {
        auto stored = json::decodeText<StoredTable>(platform::readRegularFile(path_));
        // An earlier version's addresses were given to the one user whose state it routed by.
        earlier = !stored.byUser;
        if (earlier)
            for (auto& slot : stored.table.slots) slot.user = earlierUser;
        table = std::move(stored.table);
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::no_such_file_or_directory) unreadable = error.what();
    } catch (const std::exception& error) {
        unreadable = error.what();
    }
    if (!table) {
        // None yet: the table starts empty, and says so in the file at once. A daemon that
        // crashes before its first write then still leaves a file, and the next one skips what
        // this one may hand out, rather than giving those addresses to others. One that cannot
        // be read may have held any slot: what the last daemon handed out from the ring's start
        // is skipped as after a crash.
        if (unreadable) {
            const std::string keptAs = keepUnreadableFile(path_);
            if (note) note(Unreadable{*unreadable, keptAs});
            dns.restore(ProxyDNS::Table{{}, margin});
        }
        const std::lock_guard guard(lock_);
        written_ = dns.table();
        try {
            platform::writeFileAtomically(path_, json::encodeText(StoredTable{written_}), 0600);
        } catch (const std::exception&) {
            // A folder that cannot be written: the saves will find it so too.
        }
        return;
    }
    if (table->next < 0 || table->next >= capacity) table->next = 0;
    std::erase_if(table->slots, [&](const ProxyDNS::Slot& slot) {
        return (slot.index - table->next + capacity) % capacity < margin;
    });
    table->next = (table->next + margin) % capacity;
    dns.restore(*table);
    const std::lock_guard guard(lock_);
    written_ = dns.table();
    // An earlier version's table is written anew with its users at once: the next start reads
    // them as they are, whatever it decides of the earlier layout.
    if (!earlier) return;
    try {
        platform::writeFileAtomically(path_, json::encodeText(StoredTable{written_}), 0600);
    } catch (const std::exception&) {
        written_ = {};  // the next save tries again
    }
}

void PlaceholderFile::save(const ProxyDNS& dns) {
    const std::lock_guard guard(lock_);
    auto table = dns.table();
    if (written_ == table) return;
    try {
        platform::writeFileAtomically(path_, json::encodeText(StoredTable{table}), 0600);
    } catch (const std::exception&) {
        return;  // the next save tries again
    }
    written_ = std::move(table);
}

}  // namespace vorlane
