#include "app/ui/kit/ModeLabels.h"

#include "app/services/Texts.h"

namespace vorlane::ModeLabels {

std::string title(AppMode mode) {
    switch (mode) {
        case AppMode::proxy: return localized("Proxy");
        case AppMode::blocked: return localized("No network");
        case AppMode::direct: return localized("Regular network");
        case AppMode::bypass: return localized("Around VPN");
    }
    return {};
}

std::string_view symbol(AppMode mode) {
    switch (mode) {
        case AppMode::proxy: return "shield.lefthalf.filled";
        case AppMode::blocked: return "nosign";
        case AppMode::direct: return "globe";
        case AppMode::bypass: return "arrow.triangle.branch";
    }
    return {};
}

std::string detail(AppMode mode) {
    switch (mode) {
        case AppMode::proxy: return localized("through the chosen proxy");
        case AppMode::blocked: return localized("all connections closed");
        case AppMode::direct: return localized("through your VPN or directly");
        // "Wi‑Fi" is written with the non-breaking hyphen U+2011.
        case AppMode::bypass: return localized("over Wi‑Fi or Ethernet, without VPN");
    }
    return {};
}

std::string summary(AppMode mode) { return title(mode) + " (" + detail(mode) + ")"; }

}  // namespace vorlane::ModeLabels
