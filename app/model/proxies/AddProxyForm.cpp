#include "app/model/proxies/AddProxyForm.h"

#include "app/services/Texts.h"
#include "engine/support/Text.h"

namespace vorlane {
namespace {

// The longest start of `text` that fits the limit and ends after a line break; a text without
// a break within the limit is cut where a character ends.
std::string withinLimit(const std::string& text) {
    if (text.size() <= AddProxyForm::kClipboardLimit) return text;
    std::string_view head(text.data(), AddProxyForm::kClipboardLimit);
    const std::size_t lastBreak = head.find_last_of("\n\r");
    if (lastBreak != std::string_view::npos) return std::string(head.substr(0, lastBreak + 1));
    std::size_t end = head.size();
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::vector<ProxyImport> AddProxyForm::imports() const {
    if (several) return ProxyImport::parseList(text, draft.kind);
    if (draft.validationError()) return {};
    return {ProxyImport{draft.kind, std::string(text::trimSpaces(draft.host)), *ProxyDraft::readPort(draft.port),
                        draft.username, draft.password}};
}

std::string AddProxyForm::addTitle() const {
    const std::size_t count = imports().size();
    return count >= 2 ? localized("Add %lld", {count}) : localized("Add");
}

std::optional<std::string> AddProxyForm::formError() const {
    if (draft.host.empty()) return std::nullopt;
    return draft.validationError();
}

std::size_t AddProxyForm::nonBlankLines() const {
    std::size_t count = 0;
    for (const std::string_view line : ProxyImport::lines(text)) {
        if (!text::trimSpaces(line).empty()) ++count;
    }
    return count;
}

std::string AddProxyForm::unrecognized() const {
    const std::size_t lines = nonBlankLines();
    const std::size_t recognized = ProxyImport::parseList(text, draft.kind).size();
    if (lines <= recognized) return {};
    return localized("Not recognized: %lld", {lines - recognized});
}

void AddProxyForm::prefill(const std::optional<std::string>& clipboard) {
    if (!clipboard || clipboard->size() > kClipboardLimit) return;
    if (!ProxyImport::parseList(*clipboard, ProxyKind::socks5).empty()) text = *clipboard;
}

void AddProxyForm::paste(const std::optional<std::string>& clipboard) {
    if (clipboard) text = withinLimit(*clipboard);
}

}  // namespace vorlane
