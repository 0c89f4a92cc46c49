#include <gtest/gtest.h>

#include "boot_loader.h"
