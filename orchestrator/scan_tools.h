#pragma once

#include <string>

#include "pipeline.h"

// The tools a scan (or a check of chosen files) runs: the programs of the scan's own folder
// only, and python from the absolute entries of PATH only, so nothing in the current folder can
// stand in for them. An elevated scan would run python with administrator rights: a python that
// a non-administrator can change would hand them those rights, so it is refused
// (`pythonRefused`) and `changeable` names what such a user can change; otherwise `changeable`
// is left empty. Windows only.
ToolPaths findScanTools(std::string& changeable);
