#pragma once
// What the add-proxy sheet holds: one proxy in a form, or several pasted lines of the kind
// proxy sellers hand out, and what either would add. The form and the pasted text stay apart:
// switching between the two loses neither. The type chosen in the form is also the type of
// pasted lines that name none.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/proxies/ProxyDraft.h"
#include "engine/apps/ProxyImport.h"

namespace vorlane {

struct AddProxyForm {
    // The most clipboard text the sheet takes: a seller's list is far smaller, and a huge
    // clipboard would hold up the window while it is parsed and shown.
    static constexpr std::size_t kClipboardLimit = 1 << 20;

    bool several = false;
    ProxyDraft draft = [] {
        ProxyDraft initial;
        initial.port = "1080";
        return initial;
    }();
    std::string text;

    // What "Add" would add now: every recognised pasted line (repeats included), or the one
    // valid proxy of the form; none for an invalid form.
    std::vector<ProxyImport> imports() const;
    // "Add", or "Add N" for two or more.
    std::string addTitle() const;
    // The form's message: none while Server is empty, else the draft's first failing check.
    std::optional<std::string> formError() const;
    // Pasted lines that hold more than spaces and tabs.
    std::size_t nonBlankLines() const;
    // "Not recognized: N" while some non-blank pasted lines give no proxy; else empty.
    std::string unrecognized() const;

    // On opening: a clipboard with at least one proxy line becomes the pasted text (the sheet
    // still opens on the form). A clipboard above the limit is left alone.
    void prefill(const std::optional<std::string>& clipboard);
    // "From clipboard": the clipboard's text, cut after its last whole line within the limit;
    // no text leaves the pasted text as it was.
    void paste(const std::optional<std::string>& clipboard);
};

}  // namespace vorlane
