// Forward declarations of the async kit, for headers that only pass its types around.
//
// The kit's own headers include Boost.Asio, which is heavy; a header that merely names a
// Runtime, a Clock or a channel end (as a member pointer or in a function signature) includes
// this one and leaves the full headers to its .cpp file.
#pragma once

#include <cstddef>

namespace ozmira_shared::async {

class Runtime;
class Clock;
class SteadyClock;
class VirtualClock;
class Notify;
class Semaphore;
class SemaphorePermit;
struct Elapsed;
struct Closed;
struct JoinError;

template <class T>
class TaskHandle;
template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
class Permit;
template <class T>
class Watch;
template <class T>
class WatchReceiver;
template <class T>
class RwLock;

}  // namespace ozmira_shared::async
