#include "app/ui/buying/ServiceChip.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "app/services/LocaleNames.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/HelpButton.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/TextViews.h"

namespace vorlane {

std::string countryListText(const std::vector<std::string>& codes) {
    std::vector<std::string> names;
    for (const auto& code : codes) names.push_back(countryName(code));
    std::ranges::sort(names);  // bytes of UTF-8 sort as code points
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

ServiceCountries::ServiceCountries(const ServiceInfo& service, QWidget* parent) : QWidget(parent) {
    setObjectName("serviceCountries");
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(makeLabel(service.name, Fonts::text(13, QFont::DemiBold), Palette::primary(), true));
    const bool limited = service.limited && !service.limited->empty();
    if (service.notServed.empty() && !limited) {
        column->addWidget(new Lead(localized("No country restrictions are known for this service.")));
    }
    const auto block = [&](const std::string& title, const std::vector<std::string>& codes, const char* name) {
        column->addWidget(makeLabel(title, Fonts::text(11), Palette::secondary()));
        auto* list = makeLabel(countryListText(codes), Fonts::text(12), Palette::primary(), true);
        list->setObjectName(name);
        column->addWidget(list);
    };
    if (!service.notServed.empty()) block(localized("Doesn’t work in:"), service.notServed, "notServed");
    if (limited) block(localized("Works with limits in:"), *service.limited, "limited");
    if (service.source) {
        const QUrl url(QString::fromStdString(*service.source), QUrl::StrictMode);
        // Only a web page is linked: the system would open any other scheme in whatever handles it.
        if (url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty()) {
            const auto text = localized("Source, %@", {service.checked.value_or("")});
            auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                        .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                             QString::fromStdString(text).toHtmlEscaped()));
            link->setObjectName("source");
            link->setFont(Fonts::text(11));
            link->setTextFormat(Qt::RichText);
            link->setOpenExternalLinks(true);
            column->addWidget(link);
        }
    }
}

ServiceChip::ServiceChip(const ServiceInfo& service, QWidget* parent) : QWidget(parent), id_(service.id) {
    setObjectName("serviceChip");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto* name = makeLabel(service.name, Fonts::text(12, QFont::DemiBold), Palette::primary());
    name->setMinimumWidth(name->sizeHint().width());  // never cut short
    row->addWidget(name, 0, Qt::AlignVCenter);
    help_ = new HelpButton([service] { return new ServiceCountries(service); }, service.name);
    help_->setOpensBelow(true);
    row->addWidget(help_, 0, Qt::AlignVCenter);
}

}  // namespace vorlane
