#pragma once

#include "split/base/base.hpp"
