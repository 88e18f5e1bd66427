#include "app/model/proxies/ProxyLines.h"

#include <tuple>
#include <utility>

#include "app/model/proxies/ProxyDraft.h"
#include "app/services/EngineTexts.h"
#include "app/services/LocaleNames.h"
#include "app/services/Texts.h"

namespace vorlane::ProxyLines {
namespace {

constexpr std::int64_t kSlowLatency = 1200;  // milliseconds; slower is shown amber

// The latency column's text and colour. (Returned, not assigned piece by piece: GCC 12 at -O3
// took the assignment of "-" to the row's string for an overlapping copy of 2^63 bytes,
// -Wrestrict, GCC bug 105651.)
std::pair<std::string, Shade> latencyColumn(const std::optional<ProxyHealth>& health) {
    if (health && health->state == ProxyCheck::failed) return {localized("Not responding"), Shade::red};
    if (health && health->state == ProxyCheck::ok && health->latency) {
        return {std::to_string(*health->latency) + " ms", *health->latency > kSlowLatency ? Shade::amber : Shade::secondary};
    }
    return {std::string(1, '-'), Shade::tertiary};
}

}  // namespace

std::string subtitle(const ProxyPageFacts& model) {
    const auto& proxies = model.profile().proxies;
    std::int64_t working = 0;
    std::int64_t failing = 0;
    for (const auto& proxy : proxies) {
        const auto health = model.proxies().health(proxy.id);
        if (!health) continue;
        if (health->state == ProxyCheck::ok) ++working;
        if (health->state == ProxyCheck::failed) ++failing;
    }
    std::string text = localized("Proxies: %lld", {proxies.size()});
    if (working > 0) text += " · " + localized("Working: %lld", {working});
    if (failing > 0) text += " · " + localized("Not responding: %lld", {failing});
    return text;
}

bool showsStar(const RoutingProfile& profile, const Uuid& id) {
    return profile.proxies.size() >= 2 && profile.proxies.front().id == id;
}

Badge badge(const std::optional<ProxyHealth>& health) {
    Badge shown;
    if (!health) return shown;
    if (health->state == ProxyCheck::ok) shown.fill = Shade::accent;
    if (health->state == ProxyCheck::failed) shown.fill = Shade::red;
    if (health->report && health->report->country) shown.flag = Flag::emoji(*health->report->country);
    shown.flagCurrent = health->reportIsCurrent();
    return shown;
}

Row row(const ProxyPageFacts& model, const ProxyProfile& proxy) {
    const auto health = model.proxies().health(proxy.id);
    const auto& profile = model.profile();
    const bool isDefault = !profile.proxies.empty() && profile.proxies.front().id == proxy.id;
    Row shown;
    shown.name = proxy.name;
    shown.star = showsStar(profile, proxy.id);
    // A check again of a proxy that has a result keeps showing that result: a failed proxy is
    // checked again every ten seconds, and would otherwise read as being checked most of the time.
    if (health && health->ip) {
        shown.detail = *health->ip;
    } else if (proxy.host.empty()) {
        shown.detail = localized("not set up");
    } else if (!health || health->state == ProxyCheck::unknown) {
        shown.detail = localized("not checked yet");
    } else if (health->state == ProxyCheck::checking) {
        shown.detail = localized("Checking proxy…");
    } else {
        // Checked, with no exit address seen: the server that was tried.
        shown.detail = serverText(proxy.host, proxy.port);
    }
    shown.badge = badge(health);
    if (health && health->report) {
        shown.network = ProxyText::networkName(health->report->network);
        shown.networkShade = ProxyText::networkShade(health->report->network);
        shown.score = ExitScore::compute(*health->report, std::nullopt, {}, model.services()).value;
        shown.networkCurrent = health->reportIsCurrent();
    }
    std::tie(shown.latency, shown.latencyShade) = latencyColumn(health);
    shown.selected = model.selectedProxy() == proxy.id;
    shown.tooltip = isDefault ? localized("Default proxy: new apps and sites get it. Drag another one to the top to change it")
                              : localized("Drag to the top to make it the default");
    return shown;
}

Panel panel(const ProxyPageFacts& model, const ProxyProfile& proxy) {
    const auto health = model.proxies().health(proxy.id);
    Panel shown;
    shown.kindLine = std::string(proxy.kind == ProxyKind::http ? "HTTP" : "SOCKS5") + " · " +
                     serverText(proxy.host, proxy.port);
    const bool busy = health && health->isBusy();
    shown.checkBusy = busy;
    shown.checkEnabled = !busy && proxy.isComplete();
    const bool failed = health && health->state == ProxyCheck::failed;
    if (failed) shown.notResponding = localized("Not responding: %@", {localizedProxyError(health->error.value_or(""))});
    shown.tooOften = health && health->reportError == ProxyHealth::kLookupTooOften;
    const auto& profile = model.profile();
    shown.canMakeDefault = !profile.proxies.empty() && profile.proxies.front().id != proxy.id;
    if (health && health->report) {
        shown.status = Panel::Status::report;
        shown.reportCurrent = health->reportIsCurrent();
        if (!shown.reportCurrent) shown.note = savedReportNote(*health, *health->report, model.now());
    } else if (health && health->reportError == ProxyHealth::kLookupUnavailable) {
        shown.status = Panel::Status::unavailable;
    } else if (health && health->reportError && *health->reportError != ProxyHealth::kLookupTooOften) {
        shown.status = Panel::Status::lookupFailed;
        shown.statusText = localized("Couldn’t check the address: %@", {localizedProxyError(*health->reportError)});
    } else if (busy && !failed) {
        shown.status = Panel::Status::checking;
    } else if (failed) {
        shown.status = Panel::Status::nothing;
    } else {
        shown.status = Panel::Status::notChecked;
    }
    return shown;
}

std::string savedReportNote(const ProxyHealth& health, const ExitReport& report, Date now) {
    const std::string checked = report.checkedAt ? relativeDateText(*report.checkedAt, now) : std::string("-");
    if (health.state == ProxyCheck::ok && health.ip && *health.ip != report.ip) {
        return localized("The exit address changed to %@. Below is what was found for %@, %@. Press Check to update",
                         {*health.ip, report.ip, checked});
    }
    return localized("Saved results, checked %@. They count again once the proxy answers from the same address", {checked});
}

}  // namespace vorlane::ProxyLines
