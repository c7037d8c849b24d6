#pragma once

// The two forms of a process-wide object built on first use and never
// destroyed (threads hold on to it until the process ends). Tasks and their
// workers keep their own forms in TaskThread.h.
//
// Choosing: LazySingleton when nothing the build does can come back to
// Instance(), not even through a thread it waits for; otherwise
// PublishedSingleton, with the part that can come back (logging, starting a
// thread) moved after publication.
//
// Each class keeps one slot at namespace scope of its .cpp. Both forms are
// constant-initialised, so a call made while other statics are still being
// built finds an empty slot, never an unbuilt one.

#include <atomic>
#include <chrono>
#include <thread>

// Built once: concurrent first calls wait for the one build (polling, no lock
// held, since the build may wait for a thread of its own). A build that throws
// publishes nothing; its status goes to the caller and the next call, or a
// waiting one, builds again.
template <typename T> class LazySingleton
{
public:
    constexpr LazySingleton() = default;
    LazySingleton(const LazySingleton&) = delete;
    LazySingleton& operator=(const LazySingleton&) = delete;

    // `build` returns the new object, which the slot then owns; it cleans up
    // after itself when it throws.
    template <typename Build> T* Get(Build&& build)
    {
        for (;;)
        {
            if (T* object = m_Object.load(std::memory_order_acquire))
                return object;
            bool building = false;
            if (m_Building.compare_exchange_strong(building, true, std::memory_order_acq_rel))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        T* object = nullptr;
        try
        {
            object = build();
        }
        catch (...)
        {
            m_Building.store(false, std::memory_order_release);
            throw;
        }
        m_Object.store(object, std::memory_order_release);
        m_Building.store(false, std::memory_order_release);
        return object;
    }

    // The object, or nullptr before it is built; never builds it.
    T* Existing() const { return m_Object.load(std::memory_order_acquire); }

private:
    std::atomic<T*> m_Object{nullptr};
    std::atomic<bool> m_Building{false};
};

// Built quietly, published, then finished: a call from `finish` (or from a
// thread it starts) finds the published object instead of building a second
// one. Concurrent first calls may each build one; the first to publish wins
// and the others are deleted unfinished, so `build` must do nothing that a
// discarded second copy would harm. A build that throws publishes nothing and
// the next call tries again; a `finish` that throws leaves the object published.
template <typename T> class PublishedSingleton
{
public:
    constexpr PublishedSingleton() = default;
    PublishedSingleton(const PublishedSingleton&) = delete;
    PublishedSingleton& operator=(const PublishedSingleton&) = delete;

    template <typename Build, typename Finish> T* Get(Build&& build, Finish&& finish)
    {
        T* object = m_Object.load(std::memory_order_acquire);
        if (object != nullptr)
            return object;
        T* created = build();
        if (!m_Object.compare_exchange_strong(object, created, std::memory_order_acq_rel))
        {
            delete created;
            return object;
        }
        finish(created);
        return created;
    }

    T* Existing() const { return m_Object.load(std::memory_order_acquire); }

private:
    std::atomic<T*> m_Object{nullptr};
};
