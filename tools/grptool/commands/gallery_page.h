// The gallery's page: HTML with its styles and script inline, and the entry
// data as JSON in a <script type="application/json"> element.
#pragma once

#include <string>

namespace grptool {

// The page for `title` (plain text, HTML-escaped here) and `dataJson`, the
// JSON text of the data the script reads: {"archive": ..., "entries": [...]}.
[[nodiscard]] std::string galleryPage(const std::string& title, const std::string& dataJson);

// JSON text made safe inside a <script> element: "</" becomes "<\/" and "<!--"
// becomes "\u003c!--" (both occur only inside strings, where they mean the same).
[[nodiscard]] std::string jsonForScript(const std::string& json);

}  // namespace grptool
