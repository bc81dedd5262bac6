#pragma once

#include <string>
#include <vector>

#include "application.h"

// Every regular file (links followed) whose extension is ".exe" in any ASCII case, below
// "C:\Program Files", "C:\Program Files (x86)" and "C:\Users", in that order and, within a
// root, in the order the file system lists each directory (depth first). A missing root, a
// folder whose listing is denied and any other error (which ends that root's walk) are passed
// over silently.
std::vector<Application> findApplications();

// The same walk below one root, appended to `applications`; `root` is the UTF-8 text that
// begins every path found.
void findApplicationsBelow(const std::string& root, std::vector<Application>& applications);
