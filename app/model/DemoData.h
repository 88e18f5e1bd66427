#pragma once
// The sample data of demo mode: three proxies (two with a password), and a profile of sample
// apps (those whose desktop entries are installed), sites and groups on them.
#include <map>
#include <string>
#include <vector>

#include "engine/model/RoutingProfile.h"

namespace vorlane::DemoData {

struct Sample {
    RoutingProfile profile;
    std::map<Uuid, std::string> passwords;
};

Sample proxies();
// The sample apps are looked for in these folders of desktop entries.
Sample profile(const std::vector<std::string>& applicationFolders);

}  // namespace vorlane::DemoData
