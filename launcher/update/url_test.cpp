#include "launcher/update/url.h"

#include <gtest/gtest.h>
