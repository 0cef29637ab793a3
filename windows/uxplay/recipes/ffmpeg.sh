# FFmpeg with the AAC and ALAC decoders only (LGPL: no --enable-gpl),
# static, for gst-libav; the MP4 muxer, the H.264 parser and the AAC encoder
# are for vistrel.exe's recorder, which links these libraries too. Its
# pkg-config files then name the libraries the static ones need, as a plain
# pkg-config query (Meson's) reads them.
sources=(ffmpeg)
licenses=("ffmpeg: LICENSE.md COPYING.LGPLv2.1 debian/copyright")

build() {
  (
    cd src
    ./configure --prefix="$prefix" --libdir="$prefix/lib" --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
      --cross-prefix="$triple-" --cc="$triple-gcc-posix" --cxx="$triple-g++-posix" --pkg-config=pkg-config \
      --disable-everything --disable-autodetect --disable-programs --disable-doc --disable-debug \
      --disable-network --disable-avdevice --disable-swscale --disable-swresample --disable-postproc \
      --disable-x86asm --enable-w32threads --enable-static --disable-shared \
      --enable-decoder=aac,alac --enable-muxer=mp4 --enable-parser=h264 --enable-encoder=aac
    make -j "$jobs"
    make install
  )
  local pc
  for pc in "$prefix"/lib/pkgconfig/*.pc; do
    awk '/^Libs.private:/ { private_libs = substr($0, 15); next }
         /^Requires.private:/ { private_requires = substr($0, 19); next }
         { lines[++n] = $0 }
         END { for (i = 1; i <= n; i++) {
                 line = lines[i]
                 if (line ~ /^Libs:/) line = line " " private_libs
                 if (line ~ /^Requires:/) { line = line (private_requires != "" ? ", " private_requires : ""); requires_done = 1 }
                 print line
               }
               if (!requires_done && private_requires != "") print "Requires: " private_requires }' "$pc" >"$pc.new"
    mv "$pc.new" "$pc"
  done
}
