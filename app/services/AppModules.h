#pragma once
// Parts of the app kept in modules of their own (shared objects the app opens when it first needs
// them), so that the libraries they bring are not loaded, relocated and kept resident from the
// app's start. A module lies beside the program (a build tree, a relocated install) or in the
// installed modules folder; it stays loaded for the rest of the process once opened.
#include <string>
#include <vector>

namespace vorlane::AppModules {

// Where the module file `file` may lie, the folder of `programFolder` first.
std::vector<std::string> candidates(const std::string& programFolder, const std::string& file);

// The entry `symbol` of the first of `paths` that opens, or nullptr, with what went wrong in
// `problem`. Opening a module loads its libraries: a wait of some milliseconds.
void* entry(const std::vector<std::string>& paths, const char* symbol, std::string& problem);

}  // namespace vorlane::AppModules
