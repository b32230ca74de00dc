#pragma once
// QuickTime movie files on disk: a file of atoms ({32-bit size, type}, or size 1 with a 64-bit
// size after the type, or size 0 up to the end of the file) of which the 'moov' atom is the movie
// resource. Only the movie's user data ('moov'/'udta') is read into a movie and written back:
// the tracks and their sample data stay in the file as they are.
//
// User data items are atoms under the item's type. Items whose type begins with the byte 0xA9
// hold texts, each {16-bit length, 16-bit language code, bytes}; any other item holds bytes.
//
// Writing the movie resource never moves the sample data: when the 'moov' atom ends the file it
// is rewritten in place, otherwise it becomes a 'free' atom and the new one is appended.

#include <cstdint>

#include "media/Files.h"
#include "media/MediaTypes.h"
#include "media/Movies.h"

namespace media {

constexpr int16_t newMovieActive = 1;

// Opens the file's data; fnfErr when it does not exist.
[[nodiscard]] OSErr OpenMovieFile(const FSSpec& file, int16_t* resRefNum, int8_t permission);
[[nodiscard]] OSErr CloseMovieFile(int16_t resRefNum);
// A new movie holding the user data of the file's movie resource (no tracks); the caller
// disposes of it. invalidMovieFileErr for a file without a well-formed 'moov' atom.
[[nodiscard]] OSErr NewMovieFromFile(Movie* movie, int16_t resRefNum, int16_t* resId,
                                     int16_t flags);
// Writes the movie's user data into the file's movie resource, replacing the user data it had.
[[nodiscard]] OSErr UpdateMovieResource(Movie movie, int16_t resRefNum, int16_t resId);
// Deletes a movie file; fnfErr when there is none, fBsyErr while it is open here.
[[nodiscard]] OSErr DeleteMovieFile(const FSSpec& file);

}  // namespace media
