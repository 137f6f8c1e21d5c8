// The conversion command lines that the program builds for each of its
// profiles with the profile's own values (test_cmdline), what movenna-convert
// must turn them into (tests/convert), and what the output must then be.
#pragma once

// One row of the conversion table. It holds a profile's id and output extension, the options the
// program writes for it, the ffmpeg arguments those options must become, and the facts the
// converted file must show when read back with libavformat. Designated initializers name every
// field in each row, so a row cannot put a value in the wrong column. Rows fall into three groups:
// sized video (500 to 540, 1000), source-sized video (700 to 1020 and 600 to 630), and sound only
// (5000 to 5060).
struct ProfileLine {
    // The number ProfileLineOf matches on. Each row's id is distinct, from 500 to 5060.
    int id;
    // The output file's extension without the dot. Several ids share one, such as mp4 for 500 to
    // 540, 600, 610 and 700.
    const char* ext;
    // Rows marked true have an ffmpeg string starting with -vn, an empty videoCodec and frameRate,
    // and width and height 0.
    bool audioOnly;         // the program writes " -vn " before "-i"
    // Old-style spelling: -vcodec and -acodec, bitrates such as 1500kb, libfaac for AAC, -sameq or
    // -brquality as quality switches, and -vol 256 on every row.
    const char* options;    // after "-brind N", before the output path
    // The rows show the translation rules. -b 1500kb becomes -b:v 1500k and -ab 128.0kb becomes
    // -b:a 128.0k. libfaac becomes aac, while -vol 256 and -sameq are dropped. -brquality becomes
    // the encoder's quality mode (-crf 23, 24, 32 with -b:v 0, or 35, plus a preset). Every video
    // row gains setsar=sar:max=10000 and -pix_fmt yuv420p. -map and -movflags move to the end,
    // after -f.
    const char* ffmpeg;     // translated options between the input and the output
    // Can differ from the -f name: -f mp4 and -f ipod read back as the mov demuxer, -f opus as
    // ogg, -f webm and -f matroska as matroska,webm, and -f mp2 is expected as mp3.
    const char* container;  // libavformat's demuxer name for the output
    // A codec name, not an encoder's: libx264 reads back as h264, libx265 as hevc, libvpx-vp9 as
    // vp9 and libsvtav1 as av1.
    const char* videoCodec; // "" for no video stream
    // A lower-case -vtag value is written upper-cased after -tag:v. Profile 600 checks avc1
    // although its arguments set no tag.
    const char* videoTag;   // FourCC, "" when not checked
    // Rows with -r 30000/1001 expect 30000/1001, and profile 1000's -r 25 expects 25/1. Rows
    // without -r expect the test clip's own 25/1.
    const char* frameRate;  // r_frame_rate of the 25 fps clip's output; "" when not checked
    // Rows with 0 are exactly those whose options give no -s. Their filter chain adds
    // scale=trunc(iw/2)*2:trunc(ih/2)*2, which rounds each side down to even, so a 321x241 source
    // comes out 320x240.
    int width;              // 0: the source's size
    // 0 together with width 0. The sized rows use 320x240 or 320x180, matching their -s.
    int height;
    // The read-back name, so libmp3lame rows expect mp3 and libfaac rows expect aac.
    const char* audioCodec;
    // 2 on every row, including 610, 620, 630, 5050 and 5060, whose options set no -ac.
    int channels;
    // Each row matches its -ar, except 5060, which expects 44100 with no -ar in its options.
    int sampleRate;
};

// libavformat's mov demuxer reports this joined name for every file it opens, so all the mp4 rows
// and the m4a row expect it.
constexpr const char* kMp4Demuxer = "mov,mp4,m4a,3gp,3g2,mj2";

// clang-format off
constexpr ProfileLine kProfileLines[] = {
    {.id = 500, .ext = "mp4", .audioOnly = false,
     .options = "-vcodec mpeg4 -acodec libfaac -s 320x240 -b 1500kb -ab 128.0kb -ac 2 -ar 44100 -vol 256",
     .ffmpeg = "-c:v mpeg4 -vf setsar=sar:max=10000 -s 320x240 -pix_fmt yuv420p -b:v 1500k -c:a aac -b:a 128.0k -ac 2 -ar 44100 -f mp4",
     .container = kMp4Demuxer, .videoCodec = "mpeg4", .videoTag = "", .frameRate = "25/1",
     .width = 320, .height = 240, .audioCodec = "aac", .channels = 2, .sampleRate = 44100},
    {.id = 510, .ext = "mp4", .audioOnly = false,
     .options = "-vcodec mpeg4 -acodec libfaac -s 320x180 -b 1500kb -ab 128.0kb -ac 2 -ar 44100 -vol 256",
     .ffmpeg = "-c:v mpeg4 -vf setsar=sar:max=10000 -s 320x180 -pix_fmt yuv420p -b:v 1500k -c:a aac -b:a 128.0k -ac 2 -ar 44100 -f mp4",
     .container = kMp4Demuxer, .videoCodec = "mpeg4", .videoTag = "", .frameRate = "25/1",
     .width = 320, .height = 180, .audioCodec = "aac", .channels = 2, .sampleRate = 44100},
    {.id = 520, .ext = "mp4", .audioOnly = false,
     .options = "-vcodec mpeg4 -acodec libfaac -s 320x240 -b 512kb -ab 128.0kb -ac 2 -ar 44100 -vol 256",
     .ffmpeg = "-c:v mpeg4 -vf setsar=sar:max=10000 -s 320x240 -pix_fmt yuv420p -b:v 512k -c:a aac -b:a 128.0k -ac 2 -ar 44100 -f mp4",
     .container = kMp4Demuxer, .videoCodec = "mpeg4", .videoTag = "", .frameRate = "25/1",
     .width = 320, .height = 240, .audioCodec = "aac", .channels = 2, .sampleRate = 44100},
    {.id = 530, .ext = "mp4", .audioOnly = false,
     .options = "-vcodec mpeg4 -acodec libfaac -s 320x180 -b 512kb -ab 128.0kb -ac 2 -ar 44100 -vol 256",
     .ffmpeg = "-c:v mpeg4 -vf setsar=sar:max=10000 -s 320x180 -pix_fmt yuv420p -b:v 512k -c:a aac -b:a 128.0k -ac 2 -ar 44100 -f mp4",
     .container = kMp4Demuxer, .videoCodec = "mpeg4", .videoTag = "", .frameRate = "25/1",
     .width = 320, .height = 180, .audioCodec = "aac", .channels = 2, .sampleRate = 44100},
    {.id = 540, .ext = "mp4", .audioOnly = false,
     .options = "-vcodec mpeg4 -acodec libfaac -s 320x240 -r 30000/1001 -b 512kb -ab 128.0kb -ac 2 -ar 44100 -vol 256",
     .ffmpeg = "-c:v mpeg4 -vf setsar=sar:max=10000 -s 320x240 -pix_fmt yuv420p -r 30000/1001 -b:v 512k -c:a aac -b:a 128.0k -ac 2 -ar 44100 -f mp4",
     .container = kMp4Demuxer, .videoCodec = "mpeg4", .videoTag = "", .frameRate = "30000/1001",
     .width = 320, .height = 240, .audioCodec = "aac", .channels = 2, .sampleRate = 44100},
    {.id = 700, .ext = "mp4", .audioOnly = false,
     .options = "-vcodec mpeg4 -acodec libfaac -r 30000/1001 -b 1200kb -ab 128.0kb -ac 2 -ar 48000 -vol 256",
     .ffmpeg = "-c:v mpeg4 -vf setsar=sar:max=10000,scale=trunc(iw/2)*2:trunc(ih/2)*2 -pix_fmt yuv420p -r 30000/1001 -b:v 1200k -c:a aac -b:a 128.0k -ac 2 -ar 48000 -f mp4",
     .container = kMp4Demuxer, .videoCodec = "mpeg4", .videoTag = "", .frameRate = "30000/1001",
     .width = 0, .height = 0, .audioCodec = "aac", .channels = 2, .sampleRate = 48000},
    {.id = 800, .ext = "mpg", .audioOnly = false,
     .options = "-vcodec mpeg1video -acodec libmp3lame -r 30000/1001 -b 1150kb -ab 224.0kb -ac 2 -ar 44100 -vol 256",
     .ffmpeg = "-c:v mpeg1video -vf setsar=sar:max=10000,scale=trunc(iw/2)*2:trunc(ih/2)*2 -pix_fmt yuv420p -r 30000/1001 -b:v 1150k -c:a libmp3lame -b:a 224.0k -ac 2 -ar 44100 -f mpeg",
     .container = "mpeg", .videoCodec = "mpeg1video", .videoTag = "", .frameRate = "30000/1001",
     .width = 0, .height = 0, .audioCodec = "mp3", .channels = 2, .sampleRate = 44100},
    {.id = 810, .ext = "mpg", .audioOnly = false,
     .options = "-vcodec mpeg2video -acodec libmp3lame -r 30000/1001 -b 4000kb -ab 224.0kb -ac 2 -ar 48000 -vol 256",
     .ffmpeg = "-c:v mpeg2video -vf setsar=sar:max=10000,scale=trunc(iw/2)*2:trunc(ih/2)*2 -pix_fmt yuv420p -r 30000/1001 -b:v 4000k -c:a libmp3lame -b:a 224.0k -ac 2 -ar 48000 -f mpeg",
     .container = "mpeg", .videoCodec = "mpeg2video", .videoTag = "", .frameRate = "30000/1001",
     .width = 0, .height = 0, .audioCodec = "mp3", .channels = 2, .sampleRate = 48000},
    {.id = 900, .ext = "wmv", .audioOnly = false,
     .options = "-vcodec wmv1 -acodec libmp3lame -b 512kb -ab 192.0kb -ac 2 -ar 48000 -vol 256",
     .ffmpeg = "-c:v wmv1 -vf setsar=sar:max=10000,scale=trunc(iw/2)*2:trunc(ih/2)*2 -pix_fmt yuv420p -b:v 512k -c:a libmp3lame -b:a 192.0k -ac 2 -ar 48000 -f asf",
     .container = "asf", .videoCodec = "wmv1", .videoTag = "", .frameRate = "25/1",
     .width = 0, .height = 0, .audioCodec = "mp3", .channels = 2, .sampleRate = 48000},
    {.id = 1000, .ext = "avi", .audioOnly = false,
     .options = "-vcodec msmpeg4v2 -acodec libmp3lame -s 320x240 -r 25 -b 4000kb -ab 128.0kb -ac 2 -ar 44100 -vol 256",
     .ffmpeg = "-c:v msmpeg4v2 -vf setsar=sar:max=10000 -s 320x240 -pix_fmt yuv420p -r 25 -b:v 4000k -c:a libmp3lame -b:a 128.0k -ac 2 -ar 44100 -f avi",
     .container = "avi", .videoCodec = "msmpeg4v2", .videoTag = "", .frameRate = "25/1",
     .width = 320, .height = 240, .audioCodec = "mp3", .channels = 2, .sampleRate = 44100},
    {.id = 1010, .ext = "avi", .audioOnly = false,
     .options = "-vcodec mpeg4 -vtag divx -acodec libmp3lame -r 30000/1001 -b 4000kb -ab 128.0kb -ac 2 -ar 48000 -vol 256",
     .ffmpeg = "-c:v mpeg4 -tag:v DIVX -vf setsar=sar:max=10000,scale=trunc(iw/2)*2:trunc(ih/2)*2 -pix_fmt yuv420p -r 30000/1001 -b:v 4000k -c:a libmp3lame -b:a 128.0k -ac 2 -ar 48000 -f avi",
     .container = "avi", .videoCodec = "mpeg4", .videoTag = "DIVX", .frameRate = "30000/1001",
     .width = 0, .height = 0, .audioCodec = "mp3", .channels = 2, .sampleRate = 48000},
    {.id = 1020, .ext = "avi", .audioOnly = false,
     .options = "-vcodec mpeg4 -vtag xvid -acodec libmp3lame -r 30000/1001 -b 4000kb -ab 128.0kb -ac 2 -ar 48000 -vol 256",
     .ffmpeg = "-c:v mpeg4 -tag:v XVID -vf setsar=sar:max=10000,scale=trunc(iw/2)*2:trunc(ih/2)*2 -pix_fmt yuv420p -r 30000/1001 -b:v 4000k -c:a libmp3lame -b:a 128.0k -ac 2 -ar 48000 -f avi",
     .container = "avi", .videoCodec = "mpeg4", .videoTag = "XVID", .frameRate = "30000/1001",
     .width = 0, .height = 0, .audioCodec = "mp3", .channels = 2, .sampleRate = 48000},
    {.id = 5000, .ext = "mp3", .audioOnly = true,
     .options = "-acodec libmp3lame -sameq -ab 192.0kb -ac 2 -ar 48000 -vol 256",
     .ffmpeg = "-vn -c:a libmp3lame -b:a 192.0k -ac 2 -ar 48000 -f mp3",
     .container = "mp3", .videoCodec = "", .videoTag = "", .frameRate = "",
     .width = 0, .height = 0, .audioCodec = "mp3", .channels = 2, .sampleRate = 48000},
    {.id = 5010, .ext = "wav", .audioOnly = true,
     .options = "-acodec pcm_s16le -sameq -ab 128.0kb -ac 2 -ar 44100 -vol 256",
     .ffmpeg = "-vn -c:a pcm_s16le -b:a 128.0k -ac 2 -ar 44100 -f wav",
     .container = "wav", .videoCodec = "", .videoTag = "", .frameRate = "",
     .width = 0, .height = 0, .audioCodec = "pcm_s16le", .channels = 2, .sampleRate = 44100},
    {.id = 5020, .ext = "wma", .audioOnly = true,
     .options = "-acodec wmav1 -sameq -ab 128.0kb -ac 2 -ar 44100 -vol 256",
     .ffmpeg = "-vn -c:a wmav1 -b:a 128.0k -ac 2 -ar 44100 -f asf",
     .container = "asf", .videoCodec = "", .videoTag = "", .frameRate = "",
     .width = 0, .height = 0, .audioCodec = "wmav1", .channels = 2, .sampleRate = 44100},
    {.id = 5030, .ext = "mp2", .audioOnly = true,
     .options = "-acodec mp2 -sameq -ab 128.0kb -ac 2 -ar 44100 -vol 256",
     .ffmpeg = "-vn -c:a mp2 -b:a 128.0k -ac 2 -ar 44100 -f mp2",
     .container = "mp3", .videoCodec = "", .videoTag = "", .frameRate = "",
     .width = 0, .height = 0, .audioCodec = "mp2", .channels = 2, .sampleRate = 44100},
    {.id = 5040, .ext = "m4a", .audioOnly = true,
     .options = "-acodec libfaac -sameq -ab 128.0kb -ac 2 -ar 44100 -vol 256",
     .ffmpeg = "-vn -c:a aac -b:a 128.0k -ac 2 -ar 44100 -f ipod",
     .container = kMp4Demuxer, .videoCodec = "", .videoTag = "", .frameRate = "",
     .width = 0, .height = 0, .audioCodec = "aac", .channels = 2, .sampleRate = 44100},
    // Today's formats: the first streams only, the encoder's quality mode
    // for the Original bitrate, the source's channels where the row says so.
    {.id = 600, .ext = "mp4", .audioOnly = false,
     .options = "-map 0:v:0? -map 0:a:0? -movflags +faststart -vcodec libx264 -acodec libfaac -brquality -ab 160.0kb -ac 2 -ar 48000 -vol 256",
     .ffmpeg = "-c:v libx264 -vf setsar=sar:max=10000,scale=trunc(iw/2)*2:trunc(ih/2)*2 -pix_fmt yuv420p -crf 23 -preset fast -c:a aac -b:a 160.0k -ac 2 -ar 48000 -f mp4 -map 0:v:0? -map 0:a:0? -movflags +faststart",
     .container = kMp4Demuxer, .videoCodec = "h264", .videoTag = "avc1", .frameRate = "25/1",
     .width = 0, .height = 0, .audioCodec = "aac", .channels = 2, .sampleRate = 48000},
    {.id = 610, .ext = "mp4", .audioOnly = false,
     .options = "-map 0:v:0? -map 0:a:0? -movflags +faststart -vcodec libx265 -acodec libfaac -brquality -ab 160.0kb -ar 48000 -vol 256",
     .ffmpeg = "-c:v libx265 -tag:v hvc1 -vf setsar=sar:max=10000,scale=trunc(iw/2)*2:trunc(ih/2)*2 -pix_fmt yuv420p -crf 24 -preset fast -c:a aac -b:a 160.0k -ar 48000 -f mp4 -map 0:v:0? -map 0:a:0? -movflags +faststart",
     .container = kMp4Demuxer, .videoCodec = "hevc", .videoTag = "hvc1", .frameRate = "25/1",
     .width = 0, .height = 0, .audioCodec = "aac", .channels = 2, .sampleRate = 48000},
    {.id = 620, .ext = "webm", .audioOnly = false,
     .options = "-map 0:v:0? -map 0:a:0? -vcodec libvpx-vp9 -acodec libopus -brquality -ab 128.0kb -ar 48000 -vol 256",
     .ffmpeg = "-c:v libvpx-vp9 -vf setsar=sar:max=10000,scale=trunc(iw/2)*2:trunc(ih/2)*2 -pix_fmt yuv420p -crf 32 -b:v 0 -row-mt 1 -deadline good -cpu-used 4 -c:a libopus -b:a 128.0k -ar 48000 -f webm -map 0:v:0? -map 0:a:0?",
     .container = "matroska,webm", .videoCodec = "vp9", .videoTag = "", .frameRate = "25/1",
     .width = 0, .height = 0, .audioCodec = "opus", .channels = 2, .sampleRate = 48000},
    {.id = 630, .ext = "mkv", .audioOnly = false,
     .options = "-map 0:v:0? -map 0:a:0? -vcodec libsvtav1 -acodec libopus -brquality -ab 128.0kb -ar 48000 -vol 256",
     .ffmpeg = "-c:v libsvtav1 -vf setsar=sar:max=10000,scale=trunc(iw/2)*2:trunc(ih/2)*2 -pix_fmt yuv420p -crf 35 -preset 8 -c:a libopus -b:a 128.0k -ar 48000 -f matroska -map 0:v:0? -map 0:a:0?",
     .container = "matroska,webm", .videoCodec = "av1", .videoTag = "", .frameRate = "25/1",
     .width = 0, .height = 0, .audioCodec = "opus", .channels = 2, .sampleRate = 48000},
    {.id = 5050, .ext = "opus", .audioOnly = true,
     .options = "-map 0:a:0? -acodec libopus -sameq -ab 128.0kb -ar 48000 -vol 256",
     .ffmpeg = "-vn -c:a libopus -b:a 128.0k -ar 48000 -f opus -map 0:a:0?",
     .container = "ogg", .videoCodec = "", .videoTag = "", .frameRate = "",
     .width = 0, .height = 0, .audioCodec = "opus", .channels = 2, .sampleRate = 48000},
    {.id = 5060, .ext = "flac", .audioOnly = true,
     .options = "-map 0:a:0? -acodec flac -sameq -vol 256",
     .ffmpeg = "-vn -c:a flac -f flac -map 0:a:0?",
     .container = "flac", .videoCodec = "", .videoTag = "", .frameRate = "",
     .width = 0, .height = 0, .audioCodec = "flac", .channels = 2, .sampleRate = 44100},
};
// clang-format on

// The line of profile id, null when the table has none.
inline const ProfileLine* ProfileLineOf(int id) {
    // A linear scan that returns the first row with that id; since ids are distinct, that row is
    // the only one. The pointer refers into the constexpr table, so it stays valid for the whole
    // program.
    for (const ProfileLine& line : kProfileLines)
        if (line.id == id) return &line;
    // Reached for any id absent from the table, so callers must check for null before reading the
    // row.
    return nullptr;
}
