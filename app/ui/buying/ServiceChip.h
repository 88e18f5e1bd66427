#pragma once
// A service the user cares about, as a chip of the buying content: its name and a question mark
// whose popover tells where the service does not work or works only with limits, so that the
// user picks a proxy country the service accepts.
#include <string>
#include <vector>

#include <QWidget>

#include "engine/model/ServiceInfo.h"

namespace vorlane {

class HelpButton;

// The names of the countries in the interface language, sorted by plain code-point order and
// joined with ", " (a code without a name shows as itself).
std::string countryListText(const std::vector<std::string>& codes);

// What the popover shows: the name; "No country restrictions…" or the lists of countries where
// it does not work and where it works with limits; the link to the source of that, when the
// source is an http(s) address.
class ServiceCountries : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    explicit ServiceCountries(const ServiceInfo& service, QWidget* parent = nullptr);
};

class ServiceChip : public QWidget {
    Q_OBJECT
public:
    explicit ServiceChip(const ServiceInfo& service, QWidget* parent = nullptr);
    const std::string& serviceID() const { return id_; }
    HelpButton* helpButton() const { return help_; }

private:
    std::string id_;
    HelpButton* help_ = nullptr;
};

}  // namespace vorlane
