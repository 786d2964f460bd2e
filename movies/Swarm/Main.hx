import flash.display.Shape;
import flash.display.Sprite;
import flash.events.Event;

/**
 * An animated movie for measuring smoothness: many vector shapes, each moved, turned and
 * turned every frame, so every frame redraws most of the stage. It tells its server
 * "started" once the first frame runs, as the demo game does, and then every 60 frames
 * "frames?n=N" with the number of frames run so far: whether it keeps running while its
 * window is hidden, and at what pace.
 */
@:native("main")
class Main extends Sprite {
    static inline var COUNT = 400;
    static inline var WIDTH = 1000;
    static inline var HEIGHT = 600;

    var shapes:Array<Shape> = [];
    var dx:Array<Float> = [];
    var dy:Array<Float> = [];
    var spin:Array<Float> = [];
    var frames = 0;

    public function new() {
        super();
        graphics.beginFill(0x101820);
        graphics.drawRect(0, 0, WIDTH, HEIGHT);
        graphics.endFill();
        // A fixed seed: every run and every player draws the same frames.
        var seed = 12345;
        function next():Float {
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF;
            return seed / 0x7FFFFFFF;
        }
        for (i in 0...COUNT) {
            var s = new Shape();
            var size = 8 + next() * 28;
            var color = Std.int(next() * 0xFFFFFF);
            s.graphics.lineStyle(1, 0xFFFFFF, 0.5);
            s.graphics.beginFill(color, 0.75);
            switch (i % 3) {
                case 0: s.graphics.drawCircle(0, 0, size / 2);
                case 1: s.graphics.drawRect(-size / 2, -size / 2, size, size);
                default:
                    s.graphics.moveTo(0, -size / 2);
                    s.graphics.lineTo(size / 2, size / 2);
                    s.graphics.lineTo(-size / 2, size / 2);
                    s.graphics.lineTo(0, -size / 2);
            }
            s.graphics.endFill();
            s.x = next() * WIDTH;
            s.y = next() * HEIGHT;
            addChild(s);
            shapes.push(s);
            dx.push(next() * 6 - 3);
            dy.push(next() * 6 - 3);
            spin.push(next() * 8 - 4);
        }
        addEventListener(Event.ENTER_FRAME, step);
    }

    function step(_) {
        for (i in 0...COUNT) {
            var s = shapes[i];
            s.x += dx[i];
            s.y += dy[i];
            if (s.x < 0 || s.x > WIDTH) dx[i] = -dx[i];
            if (s.y < 0 || s.y > HEIGHT) dy[i] = -dy[i];
            s.rotation += spin[i];
        }
        if (frames % 60 == 0)
            tell(frames == 0 ? "started" : "frames?n=" + frames);
        frames++;
    }

    function tell(what:String) {
        var loader = new flash.net.URLLoader();
        loader.addEventListener(flash.events.IOErrorEvent.IO_ERROR, function(_) {});
        loader.addEventListener(flash.events.SecurityErrorEvent.SECURITY_ERROR, function(_) {});
        try {
            loader.load(new flash.net.URLRequest(what));
        } catch (e:Dynamic) {}
    }

    static function main() {
        flash.Lib.current.addChild(new Main());
    }
}
