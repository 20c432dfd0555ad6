// Everything the host's code uses.
#pragma once

#include "framework/app.hpp"
#include "framework/authority.hpp"
#include "framework/backend.hpp"
#include "framework/paths.hpp"
#include "framework/plugins.hpp"
#include "framework/result.hpp"
