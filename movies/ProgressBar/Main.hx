import flash.display.Sprite;
import flash.external.ExternalInterface;

/**
 * The update window's progress bar. The host calls "flashGotoAndPlay" with the
 * download percentage as text; the clip `mc` stops on frame floor(p * 167 / 100).
 */
@:native("main")
class Main extends Sprite {
    public var mc:ProgressClip;

    public function new() {
        super();
        mc = new ProgressClip(474, 31);
        addChild(mc);
        mc.gotoAndStop(1);
        if (ExternalInterface.available)
            ExternalInterface.addCallback("flashGotoAndPlay", flashGotoAndPlay);
    }

    function flashGotoAndPlay(text:String):Void {
        var p:Null<Int> = Std.parseInt(text);
        if (p == null)
            p = 0;
        var percentNum:Int = Std.int(p * 167 / 100);
        mc.gotoAndStop(percentNum);
    }

    static function main() {
        flash.Lib.current.addChild(new Main());
    }
}
