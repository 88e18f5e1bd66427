#pragma once
// What the proxies page shows of the model, worked out afresh at each drawing: the page's
// subtitle, the content of each proxy's row and badge, and the state of the proxy panel. The
// views only lay these out; tests read them directly.
#include <optional>
#include <string>

#include "app/model/proxies/ProxyPageFacts.h"
#include "app/model/proxies/ProxyTexts.h"
#include "engine/model/RoutingProfile.h"
#include "engine/protocol/ProxyHealth.h"
#include "engine/support/Date.h"

namespace vorlane {

namespace ProxyLines {

// "Proxies: N", then "Working: N" and "Not responding: N" when above 0, joined by " · ".
std::string subtitle(const ProxyPageFacts& model);
// Whether the proxy is the default one (the first) of a list of two or more: it gets the star.
bool showsStar(const RoutingProfile& profile, const Uuid& id);

// The type a proxy's server answers as when it was set up as the other one: its last check
// failed because the server speaks the other protocol.
std::optional<ProxyKind> answeredKind(const ProxyProfile& proxy, const std::optional<ProxyHealth>& health);
// "Use HTTP", "Use SOCKS5": the one click that changes the proxy's type to the one answered.
std::string useKindLabel(ProxyKind kind);
// "This server answers as an HTTP proxy, not as SOCKS5", and the other way round.
std::string answeredKindLine(ProxyKind answered);

// The square tile of a proxy's health with the flag of its exit.
struct Badge {
    // Accent when ok, amber when it works with its exit unknown, red when failed, grey otherwise.
    Shade fill = Shade::grey;
    std::optional<std::string> flag;      // the report's country, when it has a flag
    bool flagCurrent = true;              // the report is for the address seen now
    friend bool operator==(const Badge&, const Badge&) = default;
};
Badge badge(const std::optional<ProxyHealth>& health);

// One row of the proxy list.
struct Row {
    std::string name;
    bool star = false;
    // The exit address, "not set up", "not checked yet", "Checking proxy…" (the first check),
    // "exit unknown" or "answers as HTTP"; else the server.
    std::string detail;
    Badge badge;
    // The network column: the kind's name and the score, or "-" without a report.
    std::optional<std::string> network;
    Shade networkShade = Shade::grey;
    std::optional<int> score;
    bool networkCurrent = true;  // drawn dimmed when the report is out of date
    std::string latency;         // "84 ms", "Not responding", "Wrong type" or "-"
    Shade latencyShade = Shade::tertiary;
    // The type the server answers as: the row offers the change ("Use HTTP") in its network
    // column.
    std::optional<ProxyKind> answersAs;
    bool selected = false;
    std::string tooltip;
    friend bool operator==(const Row&, const Row&) = default;
};
Row row(const ProxyPageFacts& model, const ProxyProfile& proxy);

// The proxy panel: its header, its check and what its status area shows.
struct Panel {
    enum class Status {
        report,         // the exit report (with the note above it while it is out of date)
        unavailable,    // "Data is temporarily unavailable. Check later"
        lookupFailed,   // "Couldn't check the address: " and the reason
        checking,       // a spinner and "Checking what services see…"
        nothing,        // the not-responding, wrong-type or exit-unknown line says it all
        notChecked,     // "Not checked yet. Press Check to see what services see"
    };
    std::string kindLine;  // "SOCKS5 · host:port"
    bool checkEnabled = true;
    bool checkBusy = false;
    std::optional<std::string> notResponding;  // "Not responding: " and the error
    // The type the server answers as, with its line and its button instead of not-responding.
    std::optional<ProxyKind> answersAs;
    // The proxy works but its exit is unknown: "Works, but its exit address is unknown: " and why.
    std::optional<std::string> exitUnknown;
    bool tooOften = false;
    Status status = Status::notChecked;
    std::string statusText;             // the sentence of lookupFailed
    std::optional<std::string> note;    // above an out-of-date report
    bool reportCurrent = false;
    bool canMakeDefault = false;
    friend bool operator==(const Panel&, const Panel&) = default;
};
Panel panel(const ProxyPageFacts& model, const ProxyProfile& proxy);

// Why an earlier report is shown dimmed: the exit moved, or the proxy does not answer now.
std::string savedReportNote(const ProxyHealth& health, const ExitReport& report, Date now);

}  // namespace ProxyLines
}  // namespace vorlane
