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
                json::optional<Uuid>(value, "route"), json::optional<bool>(value, "shared").value_or(false)};
    }
    static Json encode(const ProxyDNS::Slot& value) {
        Json object{{"slot", value.index}, {"domain", value.domain}};
        json::putOptional(object, "route", value.route);
        if (value.shared) object["shared"] = true;
        return object;
    }
};

template <>
struct JsonCodec<ProxyDNS::Table> {
    static ProxyDNS::Table decode(const Json& value) {
        json::requireObject(value, "the placeholder table");
        return {json::required<std::vector<ProxyDNS::Slot>>(value, "slots"), json::required<std::int64_t>(value, "next")};
    }
    static Json encode(const ProxyDNS::Table& value) {
        return Json{{"slots", JsonCodec<std::vector<ProxyDNS::Slot>>::encode(value.slots)}, {"next", value.next}};
    }
};

void PlaceholderFile::load(ProxyDNS& dns, const UnreadableNote& note) {
    const std::int64_t capacity = dns.capacity();
    // The stretch a crashed daemon may have handed out after its last write.
    const std::int64_t margin = std::min(kUnsavedMargin, capacity / 2);
    std::optional<ProxyDNS::Table> table;
    std::optional<std::string> unreadable;
    try {
        table = json::decodeText<ProxyDNS::Table>(platform::readRegularFile(path_));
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
            platform::writeFileAtomically(path_, json::encodeText(written_), 0600);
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
}

void PlaceholderFile::save(const ProxyDNS& dns) {
    const std::lock_guard guard(lock_);
    auto table = dns.table();
    if (written_ == table) return;
    try {
        platform::writeFileAtomically(path_, json::encodeText(table), 0600);
    } catch (const std::exception&) {
        return;  // the next save tries again
    }
    written_ = std::move(table);
}

}  // namespace vorlane
