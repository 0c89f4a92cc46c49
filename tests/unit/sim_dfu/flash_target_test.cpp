#include <gtest/gtest.h>

#include "flash_target.h"
