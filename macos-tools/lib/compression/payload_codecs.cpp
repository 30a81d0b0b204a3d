#include "payload_codecs.h"

#include "gunzip_source.h"
#include "parallel_deflate.h"
#include "parallel_pbzx.h"
#include "pbzx_source.h"

#include <algorithm>
#include <stdexcept>

namespace mactools {

namespace {

unsigned threads_or_default(unsigned threads)
{
    return threads ? threads : ParallelDeflateSink::default_threads();
}

bool recognises_gzip(const std::uint8_t* head, std::size_t size)
{
    return size >= 3 && head[0] == 0x1f && head[1] == 0x8b && head[2] == 8;
}

std::unique_ptr<ByteSource> gzip_decoder(ByteSource& member)
{
    return std::make_unique<GunzipSource>(member, "payload");
}

std::unique_ptr<ByteSink> gzip_writer(ByteSink& output, int level, unsigned threads)
{
    return std::make_unique<ParallelGzipSink>(output, level, threads_or_default(threads));
}

std::unique_ptr<ByteSource> pbzx_decoder(ByteSource& member)
{
    return std::make_unique<PbzxSource>(member);
}

// xz's preset of the same number as the level.
std::unique_ptr<ByteSink> pbzx_writer(ByteSink& output, int level, unsigned threads)
{
    return std::make_unique<ParallelPbzxSink>(output, static_cast<std::uint32_t>(level),
                                              std::min(threads_or_default(threads), ParallelPbzxSink::kMaxThreads));
}

} // namespace

const std::vector<PayloadCodec>& payload_codecs()
{
    static const std::vector<PayloadCodec> codecs = {
        {"gzip", recognises_gzip, gzip_decoder, gzip_writer},
        {"pbzx", starts_with_pbzx_magic, pbzx_decoder, pbzx_writer},
    };
    return codecs;
}

const PayloadCodec& payload_codec(const std::string& name)
{
    for (const PayloadCodec& codec : payload_codecs())
        if (name == codec.name)
            return codec;
    throw std::invalid_argument("no payload compression is called " + name);
}

} // namespace mactools
