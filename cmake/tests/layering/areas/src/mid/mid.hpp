#pragma once

#include "base2/base2.hpp"
