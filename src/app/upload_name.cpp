// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/upload_name.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

namespace ulvex::app {

namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string s) {
    // Taking each byte as unsigned char matters: std::tolower is undefined for negative values
    // other than EOF.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

fs::path upload_folder(const fs::path& start) {
    std::error_code ec;
    fs::path plain = start / "upload";
    if (fs::is_directory(plain, ec)) return plain;
    std::vector<fs::path> others;
    for (fs::directory_iterator it(start, ec), end; !ec && it != end; it.increment(ec)) {
        if (lower_ascii(it->path().filename().string()) == "upload" && fs::is_directory(it->path(), ec))
            others.push_back(it->path());
    }
    // The folder returned here may not exist; upload_name then fails to canonicalise it and
    // answers OutsideUpload.
    if (others.empty()) return plain;
    // Directory order is unspecified, so sorting makes the choice repeatable: of `Upload` and
    // `UPLOAD`, the latter wins.
    std::sort(others.begin(), others.end());
    return others.front();
}

std::variant<UploadName, OutsideUpload> upload_name(const std::string& given, const fs::path& start) {
    // A bare name passes unchecked, even when empty or naming no file.
    if (given.find('/') == std::string::npos) return UploadName{given};
    const fs::path upload = upload_folder(start);
    const fs::path path = fs::path(given).is_absolute() ? fs::path(given) : start / given;
    const std::string name = path.filename().string();
    std::error_code ec;
    // Only the parent is resolved, so the file itself need not exist, and a link keeps its own
    // name.
    const fs::path folder = fs::canonical(path.parent_path(), ec);
    if (ec || name.empty() || name == "." || name == "..") return OutsideUpload{upload};
    std::error_code ec2;
    const fs::path own = fs::canonical(upload, ec2);
    // The folders must be equal, so `upload/sub/a.txt` is refused.
    if (ec2 || folder != own) return OutsideUpload{upload};
    return UploadName{name};
}

}  // namespace ulvex::app
