/*
 * Pins down how MetadataStore treats keys, kinds and positions, then checks the Items catalogue.
 * Keys match without regard to case, and SetInt reports whether the key was already present.
 * Absent names and positions read as zero or an empty string. The last test relies on that SetInt
 * result to find duplicate catalogue names.
 */
#include "reelgate/v3dsdk/metadata/MetadataStore.h"

#include <gtest/gtest.h>

#include "reelgate/v3dsdk/metadata/MetadataItems.h"

using namespace V3DSDK;

TEST(MetadataStore, ReplacesWithoutRegardToCaseAndKeepsTheFirstSpelling) {
    MetadataStore s;
    EXPECT_FALSE(s.SetInt("image_width", 4096));
    EXPECT_TRUE(s.SetInt("IMAGE_WIDTH", 5120));
    EXPECT_EQ(s.Count(), 1u);
    EXPECT_EQ(s.GetInt("Image_Width"), 5120u);
    EXPECT_STREQ(s.KeyAt(0), "image_width");

    s.SetString("iso", "12345");
    EXPECT_EQ(s.GetType("ISO"), 2u);
    // Replacing can change the kind: the string item becomes an integer one, so its type code goes
    // from 2 to 1.
    EXPECT_TRUE(s.SetInt("iso", 800));
    EXPECT_EQ(s.GetType("iso"), 1u);
    EXPECT_EQ(s.GetInt("ISO"), 800u);
}

TEST(MetadataStore, ConversionsBetweenKinds) {
    MetadataStore s;
    s.SetString("text", "12345");
    s.SetFloat("half", 2.5f);
    s.SetFloat("negative", -2.7f);
    s.SetFloat("rate", 23.976f);
    s.SetInt("big", 4294967295u);
    // A string read as a number gives its length, here 5 characters, not the value 12345.
    EXPECT_EQ(s.GetInt("text"), 5u);
    EXPECT_EQ(s.GetFloat("text"), 5.0f);
    EXPECT_EQ(s.GetString("text"), "12345");
    EXPECT_EQ(s.GetInt("half"), 3u);
    // -2.7 becomes -2, which wraps to 2^32 - 2. Adding 0.5 and truncating toward zero gives both
    // this and the 3 for 2.5.
    EXPECT_EQ(s.GetInt("negative"), 4294967294u);
    EXPECT_EQ(s.GetString("rate"), "23.976");
    EXPECT_EQ(s.GetString("big"), "4294967295");
    // A float cannot hold 4294967295; the nearest one is 2^32.
    EXPECT_EQ(s.GetFloat("big"), 4294967296.0f);
}

TEST(MetadataStore, AbsentItemsAndPositions) {
    MetadataStore s;
    EXPECT_FALSE(s.Exists("x"));
    EXPECT_EQ(s.GetType("x"), 0u);
    EXPECT_EQ(s.GetInt("x"), 0u);
    EXPECT_EQ(s.GetFloat("x"), 0.0f);
    EXPECT_EQ(s.GetString("x"), "");
    s.SetInt("Gamma", 3);
    s.SetInt("beta", 2);
    s.SetInt("Alpha", 1);
    ASSERT_EQ(s.Count(), 3u);
    // Positions follow key order without regard to case, not insertion order. Plain byte order
    // would put Gamma before beta.
    EXPECT_STREQ(s.KeyAt(0), "Alpha");
    EXPECT_STREQ(s.KeyAt(1), "beta");
    EXPECT_STREQ(s.KeyAt(2), "Gamma");
    EXPECT_EQ(s.IntAt(2), 3u);
    EXPECT_STREQ(s.KeyAt(s.Count()), "");
    EXPECT_EQ(s.TypeAt(s.Count()), 0u);
    EXPECT_EQ(s.StringAt(7), "");
    EXPECT_EQ(s.FloatAt(7), 0.0f);
    // A name that is a prefix of a stored one is a different item.
    EXPECT_FALSE(s.Exists("Alph"));
}

TEST(MetadataItems, CatalogueKindsAreLookedUpWithoutRegardToCase) {
    EXPECT_EQ(Items::CatalogueKind("ISO"), Items::kInt);
    EXPECT_EQ(Items::CatalogueKind("white_balance_kelvin"), Items::kFloat);
    EXPECT_EQ(Items::CatalogueKind("camera_model"), Items::kString);
    EXPECT_EQ(Items::CatalogueKind("no_such_item"), 0u);
    EXPECT_EQ(Items::kCatalogueSize, 81u);
}

TEST(MetadataItems, CatalogueNamesAreDistinctLowerCaseKeys) {
    MetadataStore seen;
    for (uint32_t i = 0; i < Items::kCatalogueSize; ++i) {
        const char* name = Items::kCatalogue[i].name;
        EXPECT_FALSE(seen.SetInt(name, 1)) << name << " is listed twice";
        for (const char* c = name; *c; ++c)
            EXPECT_TRUE((*c >= 'a' && *c <= 'z') || *c == '_') << name;
    }
}
