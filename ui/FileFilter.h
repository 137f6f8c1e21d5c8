// The open-file dialog's filter text, as the Add dialog builds it, and the
// same as Qt's name filters (OpenFilesDialog in ui/Shell.h). No Qt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Filter text for the open-file dialog: groups of "description|patterns|".
// The extension list holds extensions without dots, separated by spaces and
// commas. Both functions append their group to filter.
//   FilterAddGroup: "Videos (*.avi;*.mp4)|*.AVI;*.MP4|"
//   FilterAddAll:   "All supported files|*.AVI;*.MP4|"
void FilterAddGroup(std::string& filter, std::string_view description, std::string_view extensions);
void FilterAddAll(std::string& filter, std::string_view description, std::string_view extensions);

// The filter text as Qt's name filters, one "Description (*.a *.b)" entry per
// group. Linux file names are case-sensitive, so every pattern comes in lower
// and upper case; "*.*" (every file on Windows) becomes "*". A trailing
// "(...)" in the description is replaced by the pattern list.
std::vector<std::string> FilterToNameFilters(std::string_view filter);
