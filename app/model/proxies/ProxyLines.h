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

// The square tile of a proxy's health with the flag of its exit.
struct Badge {
    Shade fill = Shade::grey;             // accent when ok, red when failed, grey otherwise
    std::optional<std::string> flag;      // the report's country, when it has a flag
    bool flagCurrent = true;              // the report is for the address seen now
    friend bool operator==(const Badge&, const Badge&) = default;
};
Badge badge(const std::optional<ProxyHealth>& health);

// One row of the proxy list.
struct Row {
    std::string name;
    bool star = false;
    // The exit address, "not set up", "not checked yet" or "Checking proxy…" (the first check);
    // else the server.
    std::string detail;
    Badge badge;
    // The network column: the kind's name and the score, or "-" without a report.
    std::optional<std::string> network;
    Shade networkShade = Shade::grey;
    std::optional<int> score;
    bool networkCurrent = true;  // drawn dimmed when the report is out of date
    std::string latency;         // "84 ms", "Not responding" or "-"
    Shade latencyShade = Shade::tertiary;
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
        nothing,        // the not-responding line says it all
        notChecked,     // "Not checked yet. Press Check to see what services see"
    };
    std::string kindLine;  // "SOCKS5 · host:port"
    bool checkEnabled = true;
    bool checkBusy = false;
    std::optional<std::string> notResponding;  // "Not responding: " and the error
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
