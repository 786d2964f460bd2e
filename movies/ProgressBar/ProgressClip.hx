import flash.display.Sprite;

/**
 * A 167-frame progress clip drawn from code: frame f shows a bar
 * floor(width * f / 167) pixels wide, so frame 0 is empty and 167 is full.
 */
class ProgressClip extends Sprite {
    public static inline var FRAMES = 167;

    public var currentFrame(default, null):Int = 1;
    public var totalFrames(get, never):Int;

    var w:Int;
    var h:Int;

    public function new(width:Int, height:Int) {
        super();
        w = width;
        h = height;
    }

    function get_totalFrames():Int {
        return FRAMES;
    }

    public function gotoAndStop(frame:Int):Void {
        currentFrame = frame < 0 ? 0 : (frame > FRAMES ? FRAMES : frame);
        var filled = Std.int(w * currentFrame / FRAMES);
        // A dark groove with gold edges, on the update window's dark band; the bar green
        // with a lighter top, as the login picture's hills.
        graphics.clear();
        graphics.beginFill(0x1B2620);
        graphics.drawRect(0, 0, w, h);
        graphics.endFill();
        if (filled > 0) {
            graphics.beginFill(0x2E7D32);
            graphics.drawRect(0, 0, filled, h);
            graphics.endFill();
            graphics.beginFill(0x4C9A52);
            graphics.drawRect(0, 2, filled, Std.int(h / 3));
            graphics.endFill();
        }
        graphics.beginFill(0xC9A85A);
        graphics.drawRect(0, 0, w, 1);
        graphics.drawRect(0, h - 1, w, 1);
        graphics.endFill();
    }
}
