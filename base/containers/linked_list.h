// LinkNode and LinkedList: an intrusive doubly linked list.
//
// An element derives from LinkNode<T> and so carries its own links; putting it
// in a list or taking it out allocates nothing. A list is a sentinel node that
// points to itself while the list is empty. The list owns nothing: elements
// must unlink themselves before they die. Not thread-safe.

#ifndef BASE_CONTAINERS_LINKED_LIST_H_
#define BASE_CONTAINERS_LINKED_LIST_H_

#include "base/check.h"

namespace base {

template <typename T>
class LinkedList;

template <typename T>
class LinkNode {
 public:
  // An unlinked node: both links null.
  LinkNode() = default;
  LinkNode(const LinkNode&) = delete;
  LinkNode& operator=(const LinkNode&) = delete;

  // Links this node in immediately before `other`. Stops the process when this
  // node is already in a list.
  void InsertBefore(LinkNode* other) {
    CHECK(previous_ == nullptr && next_ == nullptr);
    next_ = other;
    previous_ = other->previous_;
    other->previous_->next_ = this;
    other->previous_ = this;
  }

  // Takes this node out of its list; both links become null. The node must
  // be in a list.
  void Unlink() {
    previous_->next_ = next_;
    next_->previous_ = previous_;
    previous_ = nullptr;
    next_ = nullptr;
  }

  LinkNode* previous() const { return previous_; }
  LinkNode* next() const { return next_; }

  // The element this node belongs to. Never call it on a list's sentinel.
  T* value() { return static_cast<T*>(this); }

 private:
  friend class LinkedList<T>;

  LinkNode* previous_ = nullptr;
  LinkNode* next_ = nullptr;
};

template <typename T>
class LinkedList {
 public:
  LinkedList() {
    root_.previous_ = &root_;
    root_.next_ = &root_;
  }
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // Links `node` in at the tail.
  void Append(LinkNode<T>* node) { node->InsertBefore(&root_); }

  // The first and last nodes; both are end() when the list is empty.
  LinkNode<T>* head() const { return root_.next_; }
  LinkNode<T>* tail() const { return root_.previous_; }
  // The sentinel: the node after the tail and before the head.
  const LinkNode<T>* end() const { return &root_; }

  bool empty() const { return root_.next_ == &root_; }

 private:
  LinkNode<T> root_;
};

}  // namespace base

#endif  // BASE_CONTAINERS_LINKED_LIST_H_
