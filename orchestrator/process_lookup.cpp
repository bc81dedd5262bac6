#include "process_lookup.h"

bool findProcessWithImage(const FileIdentity& target,
                          const std::vector<std::uint32_t>& processIds,
                          const ImageIdentity& imageIdentity,
                          std::uint32_t& processId) {
    for (std::uint32_t id : processIds) {
        FileIdentity image;
        // A process that may not be opened, has no image or ended after the snapshot can
        // never match.
        if (imageIdentity(id, image) && image == target) {
            processId = id;
            return true;
        }
    }
    return false;
}
