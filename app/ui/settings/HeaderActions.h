#pragma once
// The actions in the headers of Settings and About: the ask button (only with a Russian
// interface), "Send Feedback" and "What's New".
#include <functional>

class QWidget;

namespace vorlane {

QWidget* makeHeaderActions(std::function<void()> feedback, std::function<void()> whatsNew);

}  // namespace vorlane
