// The whole async kit in one include, for .cpp files. See docs/async.md.
#pragma once

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/errors.hpp"
#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/rwlock.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/async/semaphore.hpp"
#include "ozmira_shared/async/wait_any.hpp"
#include "ozmira_shared/async/watch.hpp"
