/**
 * Writes the demo game's background sound: one second of a soft chord, mono 16-bit PCM at
 * 22,050 Hz, that loops without a seam (each tone makes whole cycles in the second). It never
 * falls silent, so that whoever listens at the sound server can tell playing from muted.
 *
 *   haxe -cp movies/tools --run AmbientWav OUT.wav
 */
class AmbientWav {
    static inline var RATE = 22050;

    static function main() {
        var pcm = new haxe.io.BytesOutput();
        for (i in 0...RATE) {
            var t = i / RATE;
            var v = 0.0;
            for (f in [220, 275, 330])
                v += Math.sin(2 * Math.PI * f * t);
            // A slow swell, once a second, between 0.75 and 1 of the chord's level.
            v *= 0.08 * (0.875 + 0.125 * Math.sin(2 * Math.PI * t));
            pcm.writeInt16(Std.int(v * 32767));
        }
        var data = pcm.getBytes();
        var out = new haxe.io.BytesOutput();
        out.writeString("RIFF");
        out.writeInt32(36 + data.length);
        out.writeString("WAVEfmt ");
        out.writeInt32(16);
        out.writeInt16(1); // PCM
        out.writeInt16(1); // mono
        out.writeInt32(RATE);
        out.writeInt32(RATE * 2);
        out.writeInt16(2);
        out.writeInt16(16);
        out.writeString("data");
        out.writeInt32(data.length);
        out.writeBytes(data, 0, data.length);
        sys.io.File.saveBytes(Sys.args()[0], out.getBytes());
    }
}
