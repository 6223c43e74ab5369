// korrid-cloud.exe as built: its resources and its start-up.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <cwctype>
#include <set>

#include "app/product.h"
#include "platform/win32/handles_win32.h"
#include "support.h"
#include "win32/icon_win32.h"

namespace {

using namespace korrid;
using namespace korrid::test;

// Every resource lookup in this file asks for this language id. The static_assert pins the number
// that the failure messages print.
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
static_assert(kEnglishUs == 1033);

// Both helpers pass a build-time path through wine_path. source() then appends a path relative to
// the source tree, which is where the expected icon and manifest files are read from.
fs::path executable() { return wine_path(KORRID_CLOUD_EXE); }
fs::path source(const char* relative) { return wine_path(KORRID_SOURCE_DIR) / relative; }

// Owns a module handle from opening to destruction. The tests use it only to look up resources of
// the built program, never to run its code.
class ResourceFile {
 public:
  // These flags map the file for resource lookups only, so none of its code runs. When the file
  // cannot be opened, module_ is null, and each test checks module() before it reads anything.
  explicit ResourceFile(const fs::path& path)
      : module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ResourceFile() {
    // A failed open leaves module_ null, and a null handle is not freed.
    if (module_) FreeLibrary(module_);
  }
  HMODULE module() const { return module_; }

  // The resource in language 1033, or none.
  std::optional<std::string> bytes(LPCWSTR type, LPCWSTR name) const {
    // FindResourceExW matches type, name and language together. Any mismatch gives nullopt, and
    // the tests report that as a missing resource.
    HRSRC found = FindResourceExW(module_, type, name, kEnglishUs);
    if (!found) return std::nullopt;
    HGLOBAL loaded = LoadResource(module_, found);
    // LockResource points into the mapped file. SizeofResource gives the resource's exact length,
    // so the string copies every byte, embedded NULs included.
    auto* data = static_cast<const char*>(LockResource(loaded));
    if (!data) return std::nullopt;
    return std::string(data, SizeofResource(module_, found));
  }

 private:
  HMODULE module_;
};

// Reads a little-endian 16-bit value, with the byte at `at` as the low half: bytes 0x20 0x01 give
// 0x0120. It checks no bounds, so callers check the data's size before they read.
std::uint16_t u16(const std::string& data, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                    static_cast<unsigned char>(data[at + 1]) << 8);
}
// Builds a 32-bit value from two 16-bit reads, with the second one shifted into the high half.
std::uint32_t u32(const std::string& data, std::size_t at) { return u16(data, at) | u16(data, at + 2) << 16; }

// The group resource is the icon directory: a 6-byte header (reserved, type, count), then one
// 14-byte entry per image. Each entry names the RT_ICON resource that holds that image.
TEST(Resources, IconGroup32512HoldsTheSevenPngImagesSmallestFirst) {
  ResourceFile file(executable());
  ASSERT_TRUE(file.module()) << "cannot open " << executable().string();
  auto group = file.bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_TRUE(group.has_value()) << "no icon group 32512 in language 1033";
  // Six bytes is the header alone; anything shorter cannot even hold the count.
  ASSERT_GE(group->size(), 6u);
  EXPECT_EQ(u16(*group, 0), 0);
  EXPECT_EQ(u16(*group, 2), 1);  // icons, not cursors
  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  // The count must be exactly seven, one for each size in `sizes`, in the same order.
  ASSERT_EQ(u16(*group, 4), 7);
  // Seven entries of 14 bytes after the 6-byte header: 6 + 98 = 104 bytes, with nothing trailing.
  ASSERT_EQ(group->size(), 6u + 7 * 14);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(sizes[i]);
    std::size_t entry = 6 + 14 * i;
    // A width or height of 256 does not fit in the entry's one-byte fields, so the format stores 0
    // for it.
    const int stored = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(static_cast<unsigned char>((*group)[entry]), stored);
    EXPECT_EQ(static_cast<unsigned char>((*group)[entry + 1]), stored);
    EXPECT_EQ(u16(*group, entry + 4), 1);   // planes
    EXPECT_EQ(u16(*group, entry + 6), 32);  // bits per pixel
    // Bytes 12 and 13 of an entry hold the RT_ICON id. The ids must run from 1 to 7 in the same
    // smallest-first order as the entries.
    const int id = u16(*group, entry + 12);
    EXPECT_EQ(id, i + 1);
    auto image = file.bytes(RT_ICON, MAKEINTRESOURCEW(id));
    ASSERT_TRUE(image.has_value());
    // Bytes 8 to 11 give the image's length, which must equal the size of the RT_ICON resource it
    // names.
    EXPECT_EQ(u32(*group, entry + 8), image->size());
    // Each image must be the source PNG byte for byte, so the build embeds the files unconverted.
    EXPECT_EQ(*image, read_file(source("icons/png") / (std::to_string(sizes[i]) + ".png")))
        << "RT_ICON " << id << " is not the PNG file as it is";
  }
}

// As LoadImageW picks and decodes an image of the group (called on a file
// loaded as data, Wine's LoadImageW takes ten seconds, so the steps are
// taken one by one here).
TEST(Resources, IconsLoadAt32And48AsTheirSourceImages) {
  ResourceFile file(executable());
  ASSERT_TRUE(file.module());
  auto group = file.bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_TRUE(group.has_value());
  for (int size : {32, 48}) {
    SCOPED_TRACE(size);
    // TRUE asks for icons rather than cursors. The call returns the id of the RT_ICON entry that
    // best fits the requested size, or 0 when none does.
    int id = LookupIconIdFromDirectoryEx(reinterpret_cast<BYTE*>(group->data()), TRUE, size, size,
                                         LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0);
    auto bits = file.bytes(RT_ICON, MAKEINTRESOURCEW(id));
    ASSERT_TRUE(bits.has_value());
    // CreateIconFromResourceEx decodes the image bytes into an icon at the requested size.
    // UniqueIcon owns the handle, so the icon is destroyed when each loop pass ends.
    platform::win32::UniqueIcon icon(CreateIconFromResourceEx(reinterpret_cast<BYTE*>(bits->data()),
                                                              static_cast<DWORD>(bits->size()), TRUE,
                                                              0x00030000, size, size, LR_DEFAULTCOLOR));
    ASSERT_TRUE(icon);
    // icon_image reads the icon back as RGBA pixels. Its failure text is printed when the read
    // fails.
    auto image = platform::win32::icon_image(icon.get());
    ASSERT_TRUE(image.has_value()) << image.error().text;
    ASSERT_EQ(image->width, size);
    ASSERT_EQ(image->height, size);
    // The expected pixels are raw RGBA files of width × height × 4 bytes, so the 32-pixel file
    // holds 4096 bytes.
    auto expected = read_file(test_folder() / "icon-data" / ("icon-" + std::to_string(size) + ".rgba"));
    // The sizes are compared first so that memcmp reads no further than either buffer holds.
    ASSERT_EQ(expected.size(), image->rgba.size());
    EXPECT_EQ(std::memcmp(expected.data(), image->rgba.data(), expected.size()), 0);
  }
}

// The block as the system reads it.
TEST(Resources, VersionBlockReadsBackThroughTheVersionApi) {
  const fs::path path = executable();
  DWORD handle = 0;
  // Returns 0 when the file has no version resource. `handle` is only an out value that this test
  // ignores.
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query "\\" yields the fixed-size part of the block. Its reported length must be
  // exactly the structure's size.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  // 0xFEEF04BD is the structure's standard signature, which shows the pointer really lands on it.
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The MS word holds major and minor in its high and low halves, and the LS word holds the third
  // and fourth parts. 0x00000004 in MS is therefore 0.4.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000004u);  // 0.4
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000004u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  // The mask admits all six defined flags, and none of them is set.
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  // A zero file date: the block records no build time.
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);

  WORD* translation = nullptr;
  // Translation holds language/code-page pairs of 16 bits each. A length of 4 means exactly one
  // pair.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  ASSERT_EQ(length, 4u);
  // Language 0 and code page 0x04B0 together spell the string table key 000004b0 that every query
  // below uses.
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);

  // The expected texts come from the product header, so a new name or version is changed there and
  // nowhere else.
  const std::string version(app::kVersion);
  const std::string name(app::kDisplayName);
  const std::pair<const wchar_t*, std::string> strings[] = {
      {L"CompanyName", "Tarnowell"},   {L"FileDescription", name}, {L"FileVersion", version},
      {L"ProductName", name},          {L"ProductVersion", version},
  };
  for (const auto& [key, expected] : strings) {
    SCOPED_TRACE(utf8(key));
    wchar_t* text = nullptr;
    // Queries take the form \StringFileInfo\<table key>\<value name>.
    std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(utf8(text), expected);
  }
  wchar_t* copyright = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\000004b0\\LegalCopyright",
                             reinterpret_cast<void**>(&copyright), &length));
  // LegalCopyright only has to contain the company name; the rest of its text is not checked.
  EXPECT_NE(std::wstring(copyright).find(L"Tarnowell"), std::wstring::npos);
}

// VS_VERSIONINFO's nested blocks: length, value length, type, key, value,
// children, each 32-bit aligned.
struct VersionBlock {
  // The block's name, read up to its NUL.
  std::wstring key;
  // The value's raw bytes, with text values kept as UTF-16 bytes.
  std::string value;
  std::vector<VersionBlock> children;
};

// Rounds up to a multiple of 4: 6 becomes 8, and 8 stays 8.
std::size_t aligned(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// Reads one block at `at` and sets `end` to at + its declared length. Its children are parsed
// recursively until less than a 6-byte header fits before `end`. No bounds are checked, so the
// data must be a well-formed block.
VersionBlock parse_block(const std::string& data, std::size_t at, std::size_t& end) {
  VersionBlock block;
  const std::size_t length = u16(data, at);
  const std::size_t value_length = u16(data, at + 2);
  // Type 1 marks a text value, whose length counts UTF-16 units; type 0 counts bytes.
  const bool text = u16(data, at + 4) == 1;
  end = at + length;
  std::size_t pos = at + 6;
  // The key is NUL-terminated UTF-16 and starts right after the 6-byte header.
  while (u16(data, pos) != 0) {
    block.key.push_back(static_cast<wchar_t>(u16(data, pos)));
    pos += 2;
  }
  // Steps over the key's NUL, then pads to 4. For example, "VS_VERSION_INFO" ends at offset 36,
  // and 38 aligns to 40.
  pos = aligned(pos + 2);
  // A text value of 5 units takes 10 bytes.
  const std::size_t value_bytes = text ? value_length * 2 : value_length;
  block.value = data.substr(pos, value_bytes);
  pos = aligned(pos + value_bytes);
  // A child needs at least its 6-byte header. Padding left at the end of the parent is shorter
  // than that, which ends the loop.
  while (pos + 6 <= end) {
    std::size_t child_end = 0;
    block.children.push_back(parse_block(data, pos, child_end));
    // Each sibling starts on the next 4-byte boundary after the previous child's end.
    pos = aligned(child_end);
  }
  return block;
}

// Reads the raw resource rather than going through the version API, so the order and number of
// string tables can be checked.
TEST(Resources, VersionBlockHasOneStringTableInItsOrderAndLanguage1033) {
  ResourceFile file(executable());
  ASSERT_TRUE(file.module());
  auto data = file.bytes(RT_VERSION, MAKEINTRESOURCEW(1));
  ASSERT_TRUE(data.has_value()) << "no version block 1 in language 1033";
  std::size_t end = 0;
  VersionBlock root = parse_block(*data, 0, end);
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  std::vector<std::wstring> top;
  for (const auto& child : root.children) top.push_back(child.key);
  // The root must have exactly these two children, in this order.
  ASSERT_EQ(top, (std::vector<std::wstring>{L"StringFileInfo", L"VarFileInfo"}));
  // Exactly one string table; a second table under another key would fail here.
  ASSERT_EQ(root.children[0].children.size(), 1u);
  const VersionBlock& table = root.children[0].children[0];
  EXPECT_EQ(table.key, L"000004b0");
  std::vector<std::wstring> keys;
  for (const auto& entry : table.children) keys.push_back(entry.key);
  // The keys must be all six, in alphabetical order.
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"CompanyName", L"FileDescription", L"FileVersion",
                                             L"LegalCopyright", L"ProductName", L"ProductVersion"}));
}

// EnumResourceTypesW callback. Integer types are recorded by their id, and every string-named type
// as the one value with all bits set. Any named type therefore makes the set differ from the four
// expected ids. Returning TRUE keeps the enumeration going.
BOOL CALLBACK collect_type(HMODULE, LPWSTR type, LONG_PTR list) {
  if (IS_INTRESOURCE(type)) reinterpret_cast<std::set<ULONG_PTR>*>(list)->insert(reinterpret_cast<ULONG_PTR>(type));
  else reinterpret_cast<std::set<ULONG_PTR>*>(list)->insert(~ULONG_PTR{0});
  return TRUE;
}

// Counts each name the enumeration reports for the type, whatever its language.
BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

TEST(Resources, ManifestIsTheCommonControlsDependencyAndNothingElse) {
  ResourceFile file(executable());
  ASSERT_TRUE(file.module());
  auto manifest = file.bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_TRUE(manifest.has_value()) << "no manifest 1 in language 1033";
  EXPECT_EQ(*manifest, read_file(source("resources/win32/korrid-cloud.manifest")));
  int manifests = 0;
  // Counts manifests under every id, so a second manifest is caught even if id 1 matches the file.
  EnumResourceNamesW(file.module(), RT_MANIFEST, &count_name, reinterpret_cast<LONG_PTR>(&manifests));
  EXPECT_EQ(manifests, 1) << "a second manifest (a toolchain default?) is linked in";

  // Nothing but the four kinds of resource the program is meant to carry.
  std::set<ULONG_PTR> types;
  EnumResourceTypesW(file.module(), &collect_type, reinterpret_cast<LONG_PTR>(&types));
  // The RT_ values are integer ids cast to pointers, so the lambda turns them back into numbers
  // for comparison with the collected set.
  const auto id = [](LPCWSTR type) { return reinterpret_cast<ULONG_PTR>(type); };
  EXPECT_EQ(types, (std::set<ULONG_PTR>{id(RT_ICON), id(RT_GROUP_ICON), id(RT_VERSION), id(RT_MANIFEST)}));
}

// This test program carries the same resources. The manifest's effect is
// which comctl32 the loader maps: the side-by-side 6.0 assembly, not the
// system folder's 5.x. (Wine's comctl32 reports version 5.81 from either,
// so DllGetVersion cannot tell them apart here.)
TEST(Resources, ManifestMakesTheLoaderPickCommonControls6) {
  // The comctl32 that LoadLibraryW maps is chosen through this program's manifest, so the file's
  // path tells which assembly was picked.
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  ASSERT_TRUE(comctl);
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(comctl, path, MAX_PATH);
  std::wstring lower(path);
  // Lowercased so that the check does not depend on the case of the folder name.
  for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));
  // A side-by-side folder's name carries the assembly name, its public key token and its version,
  // here 6.0.
  EXPECT_NE(lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::wstring::npos)
      << utf8(path);
  FreeLibrary(comctl);
}

#ifndef KORRID_WEBVIEW2_SHELL
// A build without the WebView2 SDK (app_exe_test.cpp covers the real shell).
TEST(KorridCloudExe, StartUpEndsWith101AndSaysTheShellIsMissing) {
  // The scratch folder is the process's working folder, so nothing the program writes lands in the
  // source tree.
  ScratchFolder folder;
  auto process = Process::start(executable(), {}, folder.path());
  ASSERT_TRUE(process.started());
  // Returns no value when the process is still running after 60 s.
  auto status = process.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << "still running after a minute";
  // Exit code 101 is how this build reports that the shell is missing.
  EXPECT_EQ(*status, 101u);
  // The output must be exactly this one line, with nothing before or after it.
  EXPECT_EQ(split_lines(process.output()),
            std::vector<std::string>{"error while starting Tarnowell Korrid: the window shell was not built: "
                                     "the WebView2 SDK was missing when this program was built"});
}
#endif

}  // namespace
