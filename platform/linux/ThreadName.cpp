#include "platform/ThreadName.h"

#include <pthread.h>

namespace vorlane::platform {

void nameThisThread(const std::string& name) {
    // Longer names are refused whole: keep what fits.
    const std::string kept = name.substr(0, 15);
    pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace vorlane::platform
