// A text hashed piece by piece, as a file is while it is read, has the
// digest of the whole text, wherever the pieces are cut.
#include "host/files.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace klumet {
namespace {

TEST(ContentHash, PiecesGiveTheDigestOfTheWhole) {
    std::mt19937 Random(7);
    for (const size_t Size : {0u, 1u, 7u, 8u, 31u, 32u, 33u, 63u, 64u, 100u, 65537u}) {
        std::string Text(Size, '\0');
        for (char& C : Text) C = static_cast<char>(Random());
        for (const size_t Piece : {1u, 3u, 8u, 31u, 32u, 33u, 4096u}) {
            CContentHash H;
            for (size_t At = 0; At < Size; At += Piece)
                H.Add(std::string_view(Text).substr(At, Piece));
            EXPECT_EQ(H.Done(), HashText(Text)) << Size << " bytes in pieces of " << Piece;
        }
    }
    // A byte more, or one changed, is another digest.
    EXPECT_NE(HashText("abc"), HashText("abcd"));
    EXPECT_NE(HashText(std::string(40, 'a')), HashText(std::string(39, 'a') + "b"));
}

} // namespace
} // namespace klumet
