#pragma once

#include "mid/mid.hpp"
#include "mid2/mid2.hpp"
