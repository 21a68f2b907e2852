/*
 * Checks the byte-swap helpers, including what the buffer forms do with bytes left over after the
 * last whole 16- or 32-bit word.
 */
#include "ByteOrder.h"

#include <gtest/gtest.h>

TEST(ByteOrderTest, SwapsValues)
{
    EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
    EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(ByteSwap32(0x000000FFu), 0xFF000000u);
}

TEST(ByteOrderTest, Buffer16LeavesAnOddLastByte)
{
    uchar bytes[5] = { 1, 2, 3, 4, 5 };
    ByteSwapBuffer16(bytes, sizeof(bytes));
    const uchar expected[5] = { 2, 1, 4, 3, 5 };
    EXPECT_EQ(0, memcmp(bytes, expected, sizeof(bytes)));
}

TEST(ByteOrderTest, Buffer32ReversesWholeWordsAndCountsThem)
{
    uchar bytes[10] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    // The return value counts the whole words swapped: 10 bytes make 2 words, and the last 2 bytes
    // stay as they were.
    EXPECT_EQ(ByteSwapBuffer32(bytes, sizeof(bytes)), 2u);
    const uchar expected[10] = { 4, 3, 2, 1, 8, 7, 6, 5, 9, 10 };
    EXPECT_EQ(0, memcmp(bytes, expected, sizeof(bytes)));
}
