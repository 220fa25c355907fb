#pragma once
// The values attached to one request. Immutable: adding a value returns a new context that
// shares the old one, so a copy costs one reference count.
#include <any>
#include <memory>

namespace base {

// Each package declares its own keys as `inline constexpr ContextKey kSomething{"name"};`;
// keys are compared by address, so packages cannot collide.
struct ContextKey {
  const char* name;
};

class RequestContext {
 public:
  RequestContext() = default;

  template <class T>
  RequestContext With(const ContextKey& key, T value) const {
    RequestContext next;
    next.head_ = std::make_shared<const Node>(Node{&key, std::any(std::move(value)), head_});
    return next;
  }

  // The value stored under the key (the most recent one), or null when there is none or it
  // has another type.
  template <class T>
  const T* Get(const ContextKey& key) const {
    for (const Node* n = head_.get(); n != nullptr; n = n->parent.get()) {
      if (n->key == &key) return std::any_cast<T>(&n->value);
    }
    return nullptr;
  }

  bool Empty() const { return head_ == nullptr; }

 private:
  struct Node {
    const ContextKey* key;
    std::any value;
    std::shared_ptr<const Node> parent;
  };
  std::shared_ptr<const Node> head_;
};

}  // namespace base
