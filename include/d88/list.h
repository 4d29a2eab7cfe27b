// d88/list.h: the growable array of the forgiving reading's values
// (d88/forgiving.h), which reports a failed allocation instead of throwing,
// so that the library needs no exceptions.

#ifndef D88_LIST_H_
#define D88_LIST_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace d88 {
namespace forgiving {

// A growable array that reports a failed allocation instead of throwing:
// push and reserve return false, and leave the list as it was, when memory
// runs out. Read like a std::vector (size, [], begin/end); move-only.
template <typename T>
class List {
  static_assert(std::is_nothrow_move_constructible<T>::value,
                "elements move without throwing");

 public:
  List() noexcept = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  List(List&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  List& operator=(List&& other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~List() { release(); }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }

  // Room for n elements; false (nothing changed) when memory ran out.
  bool reserve(size_t n) noexcept {
    if (n <= capacity_) return true;
    if (n > SIZE_MAX / sizeof(T)) return false;
    T* fresh = static_cast<T*>(std::malloc(n * sizeof(T)));
    if (fresh == nullptr) return false;
    for (size_t i = 0; i < size_; ++i) {
      new (fresh + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    std::free(data_);
    data_ = fresh;
    capacity_ = n;
    return true;
  }
  // Appends value; false (nothing changed) when memory ran out.
  bool push(T value) noexcept {
    if (size_ == capacity_ && !reserve(capacity_ == 0 ? 8 : capacity_ * 2)) {
      return false;
    }
    new (data_ + size_) T(std::move(value));
    ++size_;
    return true;
  }
  // Gives back unused room when it is large; keeps it if memory ran out.
  void shrink() noexcept {
    if (capacity_ - size_ <= 64) return;
    List fitted;
    if (!fitted.reserve(size_)) return;
    for (T& v : *this) fitted.push(std::move(v));
    *this = std::move(fitted);
  }
  void clear() noexcept { truncate(0); }
  // Keeps the first n elements (all of them when n >= size()).
  void truncate(size_t n) noexcept {
    for (size_t i = n; i < size_; ++i) data_[i].~T();
    if (n < size_) size_ = n;
  }

 private:
  void release() noexcept {
    clear();
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace forgiving
}  // namespace d88

#endif  // D88_LIST_H_
