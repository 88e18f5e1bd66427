#pragma once
// The About page's two pictures, 80 x 80 px PNGs as Base64 text under short keys: "portrait"
// (the author, drawn as an abstract figure) and "logo" (the maker's mark). Built once on first
// use; never changes.
#include <map>
#include <string>

namespace vorlane::AuthorImages {

const std::map<std::string, std::string>& images();

}  // namespace vorlane::AuthorImages
