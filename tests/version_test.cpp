/* The version record, read back as Windows shows it in the file's properties. */
#include "platform.h"

#include <string>

namespace {

class VersionRecord : public AgentTest
{
protected:
    std::vector<BYTE> data;

    void SetUp() override
    {
        AgentTest::SetUp();
        WCHAR path[MAX_PATH];
        ASSERT_GT(GetModuleFileNameW(agent().module, path, MAX_PATH), 0u);
        DWORD size = GetFileVersionInfoSizeW(path, NULL);
        ASSERT_GT(size, 0u);
        data.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
    }

    void *query(const wchar_t *block, UINT *len = NULL)
    {
        void *value = NULL;
        UINT size = 0;
        if (!VerQueryValueW(data.data(), block, &value, &size))
            return NULL;
        if (len)
            *len = size;
        return value;
    }

    std::wstring string(const wchar_t *name)
    {
        std::wstring block = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        const wchar_t *value = static_cast<const wchar_t *>(query(block.c_str()));
        return value ? value : L"(missing)";
    }
};

TEST_F(VersionRecord, FixedPartSaysDll)
{
    const VS_FIXEDFILEINFO *info = static_cast<VS_FIXEDFILEINFO *>(query(L"\\"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(info->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(info->dwFileFlags & info->dwFileFlagsMask, 0u);
}

TEST_F(VersionRecord, IsUsEnglishUnicode)
{
    UINT len = 0;
    const WORD *translation = static_cast<WORD *>(query(L"\\VarFileInfo\\Translation", &len));
    ASSERT_NE(translation, nullptr);
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);
}

TEST_F(VersionRecord, StringsNameTheLibrary)
{
    EXPECT_EQ(string(L"FileDescription"), L"SNMP Extension DLL");
    EXPECT_EQ(string(L"InternalName"), L"halvern");
    EXPECT_EQ(string(L"OriginalFilename"), L"halvern.dll");
    EXPECT_EQ(string(L"FileVersion"), L"" HALVERN_VERSION);
    EXPECT_EQ(string(L"ProductVersion"), L"" HALVERN_VERSION);
}

}
