#include "platform/platform.h"

namespace quillet {

Platform::~Platform() = default;

} // namespace quillet
