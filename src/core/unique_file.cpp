#include "core/unique_file.h"
