#include "tunnel/io/engine_loop.h"

#include <cerrno>
#include <cstdint>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace vantor::tunnel {

namespace {
// What epoll hands back with an event: the descriptor and the registration it was watched under.
std::uint64_t keyOf(int fd, std::uint32_t registration) {
    return (std::uint64_t{registration} << 32) | static_cast<std::uint32_t>(fd);
}
} // namespace

EngineLoop::EngineLoop() = default;

EngineLoop::~EngineLoop() {
    stop();
    if (wake_ >= 0)
        ::close(wake_);
    if (epoll_ >= 0)
        ::close(epoll_);
}

bool EngineLoop::start() {
    if (running())
        return true;
    if (epoll_ < 0)
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (wake_ < 0)
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0)
        return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = keyOf(wake_, 0);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0 && errno != EEXIST)
        return false;
    quit_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void EngineLoop::stop() {
    if (!thread_.joinable() || onLoopThread())
        return;
    quit_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    thread_.join();
    std::lock_guard lock(mutex_);
    posted_.clear();
}

void EngineLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
}

bool EngineLoop::watch(int fd, std::function<void()> onReadable) {
    if (watchers_.contains(fd))
        return false;
    watchers_[fd] = std::make_shared<std::function<void()>>(std::move(onReadable));
    if (updateInterest(fd))
        return true;
    watchers_.erase(fd);
    return false;
}

bool EngineLoop::whenWritable(int fd, std::function<void()> onWritable) {
    writers_[fd] = std::move(onWritable);
    if (updateInterest(fd))
        return true;
    writers_.erase(fd);
    return false;
}

bool EngineLoop::whenHungUp(int fd, std::function<void()> onHungUp) {
    hangUps_[fd] = std::move(onHungUp);
    if (updateInterest(fd))
        return true;
    hangUps_.erase(fd);
    return false;
}

void EngineLoop::unwatch(int fd) {
    watchers_.erase(fd);
    writers_.erase(fd);
    hangUps_.erase(fd);
    updateInterest(fd);
}

bool EngineLoop::updateInterest(int fd) {
    std::uint32_t wanted = 0;
    if (watchers_.contains(fd))
        wanted |= EPOLLIN;
    if (writers_.contains(fd))
        wanted |= EPOLLOUT;
    if (hangUps_.contains(fd))
        wanted |= EPOLLRDHUP; // a hang-up and an error are reported whatever is asked
    const auto found = interest_.find(fd);
    if (wanted == 0) {
        // Not even errors are of interest now: a failed socket would wake the loop forever.
        if (found != interest_.end()) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
            interest_.erase(found);
        }
        return true;
    }
    if (found != interest_.end() && found->second.events == wanted)
        return true;
    const std::uint32_t registration =
        found != interest_.end() ? found->second.registration : nextRegistration_++;
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = keyOf(fd, registration);
    const int operation = found != interest_.end() ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(epoll_, operation, fd, &event) != 0) {
        // Our record and epoll's disagree when a descriptor was closed before it was unwatched
        // (epoll forgets it) and the number came back: follow what epoll knows.
        const int other = operation == EPOLL_CTL_MOD ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        if ((errno != ENOENT && errno != EEXIST) || ::epoll_ctl(epoll_, other, fd, &event) != 0)
            return false;
    }
    interest_[fd] = {wanted, registration};
    return true;
}

bool EngineLoop::isCurrent(std::uint64_t key) const {
    const int fd = static_cast<int>(key & 0xffffffffu);
    const auto interest = interest_.find(fd);
    return interest != interest_.end() && keyOf(fd, interest->second.registration) == key;
}

void EngineLoop::dispatch(std::uint64_t key, std::uint32_t events) {
    // An event of a registration that ended earlier in this wake-up is dropped; a descriptor
    // watched again is level-triggered, so its own events come with the next wait.
    const int fd = static_cast<int>(key & 0xffffffffu);
    if (!isCurrent(key))
        return;
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
        const auto writer = writers_.find(fd);
        if (writer != writers_.end()) {
            const auto callback = std::move(writer->second);
            writers_.erase(writer);
            updateInterest(fd);
            callback(); // it may watch or unwatch the descriptor again
        }
    }
    if ((events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) && isCurrent(key)) {
        const auto hangUp = hangUps_.find(fd);
        if (hangUp != hangUps_.end()) {
            const auto callback = std::move(hangUp->second);
            hangUps_.erase(hangUp);
            updateInterest(fd);
            callback();
        }
    }
    if (!(events & (EPOLLIN | EPOLLERR | EPOLLHUP)) || !isCurrent(key))
        return;
    const auto found = watchers_.find(fd);
    if (found == watchers_.end())
        return;
    const auto callback = found->second; // it may unwatch itself
    (*callback)();
}

EngineLoop::TimerId EngineLoop::addTimer(std::function<Deadline()> next,
                                         std::function<void(TimePoint)> fire) {
    const TimerId id = nextTimerId_++;
    timers_[id] = std::make_shared<Timer>(Timer{std::move(next), std::move(fire)});
    return id;
}

void EngineLoop::removeTimer(TimerId id) {
    timers_.erase(id);
}

int EngineLoop::waitMilliseconds() const {
    Deadline next;
    for (const auto& [id, timer] : timers_)
        next = earliest(next, timer->next());
    if (!next)
        return -1;
    const auto left = *next - Clock::now();
    if (left <= Duration::zero())
        return 0;
    // Rounded up, so the loop never wakes just before a deadline and spins until it comes.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 60000 ? 60000 : static_cast<int>(ms);
}

void EngineLoop::run() {
    std::vector<epoll_event> events(32);
    while (!quit_) {
        const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                       waitMilliseconds());
        if (count < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count && !quit_; ++i) {
            const std::uint64_t key = events[static_cast<std::size_t>(i)].data.u64;
            if (key == keyOf(wake_, 0)) {
                std::uint64_t value = 0;
                [[maybe_unused]] const auto read = ::read(wake_, &value, sizeof value);
                runPosted();
                continue;
            }
            dispatch(key, events[static_cast<std::size_t>(i)].events);
        }
        if (!quit_)
            fireTimers();
    }
}

void EngineLoop::runPosted() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(posted_);
    }
    for (auto& task : tasks) {
        if (quit_)
            return;
        task();
    }
}

void EngineLoop::fireTimers() {
    const TimePoint now = Clock::now();
    // Kept between wake-ups so that timers firing all through a transfer allocate nothing.
    dueTimers_.clear();
    for (const auto& [id, timer] : timers_) {
        const Deadline next = timer->next();
        if (next && *next <= now)
            dueTimers_.push_back(id);
    }
    for (const TimerId id : dueTimers_) {
        const auto found = timers_.find(id); // an earlier timer may have removed it
        if (found == timers_.end())
            continue;
        const auto timer = found->second;
        timer->fire(now);
    }
}

} // namespace vantor::tunnel
