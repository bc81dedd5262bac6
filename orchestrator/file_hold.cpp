#include "file_hold.h"

bool fileChanged(const HeldFile& held, bool nowKnown, const FileState& now) {
    if (!held.known) {
        return false;
    }
    return !nowKnown || !(held.before == now);
}
