#pragma once
// The names of the applications installed on this computer, as its desktop entries name them
// (their Name=), kept as an index that is looked at again when the application folders change:
// asking never waits on the system.
#include <functional>
#include <string_view>

namespace vorlane {

class InstalledAppNames {
public:
    virtual ~InstalledAppNames() = default;
    // Whether an installed desktop entry is named exactly `name`, as of the last look. A name
    // that could be read as a path or holds control characters is never installed.
    virtual bool contains(std::string_view name) const = 0;
    // Called on the main thread when a new look found other names.
    std::function<void()> onChanged;
};

}  // namespace vorlane
