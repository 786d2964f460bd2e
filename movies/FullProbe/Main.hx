import flash.display.Sprite;
import flash.display.StageAlign;
import flash.display.StageDisplayState;
import flash.display.StageScaleMode;
import flash.events.Event;
import flash.events.FullScreenEvent;
import flash.events.MouseEvent;
import flash.events.TimerEvent;
import flash.external.ExternalInterface;
import flash.utils.Timer;

/**
 * For the full-screen tests. The stage does not scale, so its size is the player's. A
 * button (the 200 x 150 square at the top left) asks for full screen when clicked; the
 * callback "requestLater" asks for it from a timer instead, with no click behind it.
 * Everything goes to the window as ExternalInterface.call("FullProbe", what, fullScreen,
 * stageWidth, stageHeight, displayState), `what` being:
 *   "ready"  once, at start;
 *   "event"  for each FullScreenEvent (fullScreen as the event says);
 *   "resize" for each resize of the stage;
 *   "asked"  after the button's or the timer's request, with what it threw (or "") in place
 *            of fullScreen.
 * It names itself to the game window with "SetTitleText".
 */
@:native("main")
class Main extends Sprite {
    public function new() {
        super();
        addEventListener(Event.ADDED_TO_STAGE, start);
    }

    function start(_) {
        stage.scaleMode = StageScaleMode.NO_SCALE;
        stage.align = StageAlign.TOP_LEFT;

        var button = new Sprite();
        button.graphics.beginFill(0xE0A020);
        button.graphics.drawRect(0, 0, 200, 150);
        button.graphics.endFill();
        button.buttonMode = true;
        button.addEventListener(MouseEvent.CLICK, function(_) ask());
        addChild(button);

        stage.addEventListener(FullScreenEvent.FULL_SCREEN, function(e:FullScreenEvent) report("event", e.fullScreen));
        stage.addEventListener(Event.RESIZE, function(_) report("resize", isFull()));
        ExternalInterface.addCallback("requestLater", function(ms:Int):String {
            var timer = new Timer(ms, 1);
            timer.addEventListener(TimerEvent.TIMER, function(_) ask());
            timer.start();
            return "later";
        });
        ExternalInterface.call("SetTitleText", "Full probe");
        report("ready", isFull());
    }

    function isFull():Bool {
        return stage.displayState != StageDisplayState.NORMAL;
    }

    function ask() {
        var error = "";
        try {
            stage.displayState = StageDisplayState.FULL_SCREEN_INTERACTIVE;
        } catch (e:Dynamic) {
            error = Std.string(e);
        }
        report("asked", error);
    }

    function report(what:String, value:Dynamic) {
        ExternalInterface.call("FullProbe", what, value, stage.stageWidth, stage.stageHeight, Std.string(stage.displayState));
    }

    static function main() {
        flash.Lib.current.addChild(new Main());
    }
}
