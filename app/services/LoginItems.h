#pragma once
// Starting the app when the user logs in: an XDG autostart entry.
#include <optional>
#include <string>

namespace vorlane {

class LoginItems {
public:
    virtual ~LoginItems() = default;
    // The error text, or absent on success.
    virtual std::optional<std::string> registerApp() = 0;
    virtual std::optional<std::string> unregisterApp() = 0;
    virtual bool isEnabled() const = 0;
};

// A login item that lives only as long as the app: the demo's, which leaves the session alone.
class MemoryLoginItems final : public LoginItems {
public:
    std::optional<std::string> registerApp() override {
        enabled_ = true;
        return std::nullopt;
    }
    std::optional<std::string> unregisterApp() override {
        enabled_ = false;
        return std::nullopt;
    }
    bool isEnabled() const override { return enabled_; }

private:
    bool enabled_ = false;
};

// "<config>/autostart/com.vorlane.app.desktop", starting `executable` with "--login".
class AutostartLoginItems final : public LoginItems {
public:
    static constexpr std::string_view kLoginArgument = "--login";

    AutostartLoginItems(std::string autostartFolder, std::string executable);
    std::optional<std::string> registerApp() override;
    std::optional<std::string> unregisterApp() override;
    bool isEnabled() const override;

    std::string entryPath() const;

private:
    std::string folder_;
    std::string executable_;
};

}  // namespace vorlane
