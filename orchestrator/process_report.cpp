#include "process_report.h"

#include <cstdint>
#include <string>

#include "entry.h"
#include "path_rules.h"
#include "process_lookup.h"

void reportRunningProcess(const Application& application, const ProcessSearch& search) {
    // Programs in the operating system's folders are never looked up, so no process is opened.
    if (isProtectedOSPath(application.path)) {
        printText("ProcessProtection=OS_PROTECTED\n");
        return;
    }
    std::uint32_t processId = 0;
    if (search(application.path, processId)) {
        printText("ProcessProtection=RUNNING_SUSPICIOUS\n");
        printText("ProcessID=" + std::to_string(processId) + "\n");
        return;
    }
    printText("ProcessProtection=NOT_RUNNING\n");
}

void reportRunningProcess(const Application& application) {
    reportRunningProcess(application, findExactRunningProcess);
}
