#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace quillmere
{
/** A fixed ring between exactly one producer thread and one consumer thread,
    without locks or allocation. One slot always stays free to tell full from
    empty, so it holds at most Size - 1 entries. */
template <typename T, size_t Size>
class SpscRing
{
    static_assert (Size >= 2 && (Size & (Size - 1)) == 0, "ring size must be a power of two");

public:
    static constexpr size_t capacity = Size - 1;

    /** Producer side. Returns false and drops the entry when the ring is full. */
    bool push (const T& value) noexcept
    {
        const auto t = tail.load (std::memory_order_relaxed);
        const auto next = (t + 1) & mask;
        if (next == head.load (std::memory_order_acquire))
            return false;
        slots[t] = value;
        tail.store (next, std::memory_order_release);
        return true;
    }

    /** Consumer side. Returns false when the ring is empty. */
    bool pop (T& value) noexcept
    {
        const auto h = head.load (std::memory_order_relaxed);
        if (h == tail.load (std::memory_order_acquire))
            return false;
        value = slots[h];
        head.store ((h + 1) & mask, std::memory_order_release);
        return true;
    }

    /** Exact for the consumer; for others a snapshot. */
    bool empty() const noexcept
    {
        return head.load (std::memory_order_acquire) == tail.load (std::memory_order_acquire);
    }

    /** Exact for the producer; for others a snapshot. */
    bool full() const noexcept
    {
        return ((tail.load (std::memory_order_acquire) + 1) & mask) == head.load (std::memory_order_acquire);
    }

private:
    static constexpr size_t mask = Size - 1;

    std::array<T, Size> slots {};
    std::atomic<size_t> head { 0 };
    std::atomic<size_t> tail { 0 };
};
}
