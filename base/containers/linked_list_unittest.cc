/*
 * Tests LinkedList and LinkNode through a Node element that carries an id. It walks the list in
 * both directions to check that inserting and unlinking keep the previous and next links in step.
 */
#include "base/containers/linked_list.h"

#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

struct Node : LinkNode<Node> {
  explicit Node(int id) : id(id) {}
  int id;
};

// Walks from head() until it meets the sentinel; on an empty list head() is already end(), so no
// ids are collected.
std::vector<int> Forward(const LinkedList<Node>& list) {
  std::vector<int> ids;
  for (LinkNode<Node>* node = list.head(); node != list.end(); node = node->next())
    ids.push_back(node->value()->id);
  return ids;
}

std::vector<int> Backward(const LinkedList<Node>& list) {
  std::vector<int> ids;
  for (LinkNode<Node>* node = list.tail(); node != list.end(); node = node->previous())
    ids.push_back(node->value()->id);
  return ids;
}

TEST(LinkedListTest, InsertAndUnlinkKeepBothDirectionsConsistent) {
  LinkedList<Node> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.end(), list.head());
  EXPECT_EQ(list.end(), list.tail());

  Node one(1), two(2), three(3), four(4);
  list.Append(&one);
  list.Append(&three);
  two.InsertBefore(&three);
  // end() is the sentinel, so inserting before it puts the node at the tail, just as Append does.
  four.InsertBefore(const_cast<LinkNode<Node>*>(list.end()));  // At the tail.
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Forward(list));
  EXPECT_EQ((std::vector<int>{4, 3, 2, 1}), Backward(list));

  two.Unlink();
  EXPECT_EQ(nullptr, two.previous());
  EXPECT_EQ(nullptr, two.next());
  one.Unlink();
  four.Unlink();
  EXPECT_EQ((std::vector<int>{3}), Forward(list));
  EXPECT_EQ((std::vector<int>{3}), Backward(list));

  // An unlinked node may go into a list again.
  list.Append(&two);
  EXPECT_EQ((std::vector<int>{3, 2}), Forward(list));
  three.Unlink();
  two.Unlink();
  EXPECT_TRUE(list.empty());
}

// InsertBefore CHECKs that both links are null, so a node already in a list stops the process
// whether it is inserted directly or through Append.
TEST(LinkedListDeathTest, InsertingALinkedNodeStops) {
  LinkedList<Node> list;
  Node one(1), two(2);
  list.Append(&one);
  list.Append(&two);
  EXPECT_DEATH(one.InsertBefore(&two), "");
  EXPECT_DEATH(list.Append(&two), "");
  // The list does not unlink its nodes, so they are unlinked by hand before they go out of scope.
  one.Unlink();
  two.Unlink();
}

}  // namespace
}  // namespace base
