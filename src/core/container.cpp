#include "core/container.h"
