/*
 * Tests the component class library through its public calls. It covers name checks and their
 * error text, an owner's lookup and duplicate refusal across its children, and the
 * published-property list a subclass adds after Name and Tag. It also covers the string list's
 * line splitting and CR LF output, and file errors and byte-exact loading. Where a throw is
 * expected, a try block with ADD_FAILURE fails the case if nothing is thrown, and the catch checks
 * the Message.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "vcl/Classes.h"

namespace {

// A component with one field of each kind the property list maps; Label's setter makes writes to
// it go through SetLabel.
class TProbe : public TComponent {
  SVD_PUBLISHED_CLASS(TProbe)
 public:
  using TComponent::TComponent;
  int32_t Count = 7;
  std::string Label = "x";
  bool Flag = false;
  double Ratio = 0.5;
  char Letter = 'a';
  // The angle brackets show that a write went through the setter and not straight to the field.
  void SetLabel(const std::string& v) { Label = "<" + v + ">"; }
};
// The order of these entries fixes their indices in PropList after Name and Tag, for example Count
// at 2 and Label at 3.
SVD_PUBLISH(TProbe, TComponent,
            Published("Count", &TProbe::Count),
            Published("Label", &TProbe::Label, &TProbe::SetLabel),
            Published("Flag", &TProbe::Flag),
            Published("Ratio", &TProbe::Ratio),
            Published("Letter", &TProbe::Letter))

TEST(Component, NameMustBeAnIdentifierOrEmpty) {
  // A valid name starts with a letter or underscore and goes on with letters, digits or
  // underscores; the empty name is also accepted.
  struct Case { const char* name; bool valid; } cases[] = {
      {"IP127_0_0_1", true}, {"_x", true}, {"a1", true}, {"", true},
      {"1a", false}, {"IP::1", false}, {"a-b", false}, {"a b", false}, {"\xe9", false}};
  for (const auto& c : cases) {
    TComponent comp(nullptr);
    if (c.valid) {
      EXPECT_NO_THROW(comp.SetName(c.name)) << c.name;
      EXPECT_EQ(comp.Name(), c.name);
    } else {
      try {
        comp.SetName(c.name);
        ADD_FAILURE() << c.name;
      } catch (const EComponentError& e) {
        EXPECT_EQ(e.Message, std::string("''") + c.name + "'' is not a valid component name");
        // A refused name leaves the component's name as it was, here still empty.
        EXPECT_EQ(comp.Name(), "");
      }
    }
  }
}

TEST(Component, OwnerFindsByNameIgnoringCaseAndRefusesDuplicates) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  a->SetName("First");
  auto* b = new TComponent(&owner);
  b->SetName("Second");
  EXPECT_EQ(owner.FindComponent("FIRST"), a);
  EXPECT_EQ(owner.FindComponent("second"), b);
  EXPECT_EQ(owner.FindComponent("third"), nullptr);
  try {
    // This name differs from a's only in case, so the clash check ignores case as FindComponent
    // does; the message quotes the requested spelling.
    b->SetName("first");
    ADD_FAILURE();
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message, "A component named first already exists");
  }
  b->SetName("SECOND");  // a change of case of its own name is no clash
  EXPECT_EQ(b->Name(), "SECOND");
  ASSERT_EQ(owner.ComponentCount(), 2);
  // Components(i) keeps the order in which the children were created.
  EXPECT_EQ(owner.Components(0), a);
  delete a;  // a freed child leaves its owner's list
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), b);
}

TEST(Component, PublishedPropertiesComeAfterNameAndTagWithKindsAndAccess) {
  TProbe p(nullptr);
  const TPropList& props = p.PropList();
  // Seven is the base's two properties plus the five that TProbe publishes.
  ASSERT_EQ(props.size(), 7u);
  const char* names[] = {"Name", "Tag", "Count", "Label", "Flag", "Ratio", "Letter"};
  // Each field type maps to a kind: std::string to tkLString, int32_t to tkInteger, bool to
  // tkEnumeration, double to tkFloat and char to tkChar.
  TTypeKind kinds[] = {tkLString, tkInteger, tkInteger, tkLString, tkEnumeration, tkFloat, tkChar};
  for (size_t i = 0; i < props.size(); ++i) {
    EXPECT_EQ(props[i].Name, names[i]);
    EXPECT_EQ(props[i].Kind, kinds[i]) << names[i];
  }
  props[3].SetStr(p, "y");  // through the setter
  EXPECT_EQ(p.Label, "<y>");
  props[2].SetOrd(p, -5);
  EXPECT_EQ(props[2].GetOrd(p), -5);
  props[4].SetOrd(p, 1);
  EXPECT_TRUE(p.Flag);
  // 2.25 is exact in binary, so the long double passes through the double field unchanged.
  props[5].SetFloat(p, 2.25L);
  EXPECT_EQ(p.Ratio, 2.25);
  EXPECT_THROW(props[0].SetStr(p, "9x"), EComponentError);  // Name goes through its check
  EXPECT_EQ(p.ClassName(), "TProbe");
}

TEST(StringList, TextAndFilesUseCrLfAndSplitEveryLineEnd) {
  TStringList list;
  list.Add("a");
  list.Add("");
  list.Add("\xe9\x01");
  // Every line ends with CR LF, the last one included, so an empty line is a bare CR LF.
  EXPECT_EQ(list.Text(), "a\r\n\r\n\xe9\x01\r\n");
  list.SaveToFile("out.txt");
  EXPECT_EQ(svdtest::ReadFile("out.txt"), "a\r\n\r\n\xe9\x01\r\n");

  // A lone CR, a lone LF or CR LF each ends a line, and a final line end adds no empty line. A NUL
  // byte drops the rest of the data.
  struct Case { std::string file; std::vector<std::string> lines; } cases[] = {
      {"", {}},
      {"x", {"x"}},
      {"x\r\ny\r\n", {"x", "y"}},
      {"x\ry\nz", {"x", "y", "z"}},
      {"x\n\ny", {"x", "", "y"}},
      {"\r\n\r\n", {"", ""}},
      {std::string("ab\0cd\r\n", 7), {"ab"}},
  };
  for (const auto& c : cases) {
    svdtest::WriteFile("in.txt", c.file);
    TStringList in;
    // This line is gone after loading, so LoadFromFile replaces the contents and does not append.
    in.Add("old");
    in.LoadFromFile("in.txt");
    ASSERT_EQ(in.Count(), static_cast<int>(c.lines.size())) << c.file;
    for (int i = 0; i < in.Count(); ++i) EXPECT_EQ(in[i], c.lines[i]);
  }
}

TEST(StringList, FileErrorsRaiseTheClassLibraryErrors) {
  TStringList list;
  try {
    list.SaveToFile("no/such/folder/x.txt");
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message, "Cannot create file no/such/folder/x.txt");
  }
  EXPECT_THROW(list.SaveToFile(""), EFCreateError);
  try {
    list.LoadFromFile("missing.txt");
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message, "Cannot open file missing.txt");
    EXPECT_EQ(e.ClassName(), "EFOpenError");
  }
}

TEST(MemoryStream, LoadFromFileKeepsEveryByte) {
  // The head holds CR, LF, NUL and a lone CR; the stream must keep them unchanged, unlike
  // TStringList.
  const std::string bytes = std::string("a\r\nb\0c\nd\r", 9) + std::string(70000, 'x');
  svdtest::WriteFile("bytes.bin", bytes);
  TMemoryStream stream;
  stream.LoadFromFile("bytes.bin");
  ASSERT_EQ(stream.Size(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(std::string(static_cast<const char*>(stream.Memory()), bytes.size()), bytes);
  try {
    stream.LoadFromFile("missing.bin");
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message, "Cannot open file missing.bin");
  }
}

}  // namespace
