import flash.display.Sprite;
import flash.display.StageAlign;
import flash.display.StageScaleMode;
import flash.events.KeyboardEvent;
import flash.events.MouseEvent;
import flash.events.TextEvent;
import flash.external.ExternalInterface;
import flash.system.System;
import flash.text.TextField;
import flash.text.TextFieldType;
import flash.text.TextFormat;

/**
 * The player's hands on a movie, for the Flash control's input tests. Unscaled, at the
 * top left, so stage and view share their coordinates:
 *  - "input", an input field in a device font at (20, 20, 300 x 26), focused at start
 *    unless its address says "focus=none";
 *  - "lines", twenty lines of text at (20, 60, 300 x 110), six of them in sight;
 *  - "copy", a button at (20, 200, 120 x 40) that puts its text on the clipboard.
 * It reports through "Event": ("keyDown", keyCode), ("wheel", delta, target's name),
 * ("textInput", text) and ("copied", text).
 * Callbacks: "text" answers the input field's text, "setText" sets it, "scrollV" answers the
 * twenty lines' first line in sight, "focusInput" focuses the input field, "copyText" sets
 * what the button copies (at first "复制").
 */
@:native("main")
class Main extends Sprite {
    public function new() {
        super();
        var copyText = "复制";

        // Wheel events over the bare stage still have a target.
        var back = new Sprite();
        back.name = "back";
        back.graphics.beginFill(0x203040);
        back.graphics.drawRect(0, 0, 2000, 2000);
        back.graphics.endFill();
        addChild(back);

        var input = new TextField();
        input.name = "input";
        input.type = TextFieldType.INPUT;
        input.defaultTextFormat = new TextFormat("_sans", 16, 0x000000);
        input.background = true;
        input.border = true;
        input.x = 20;
        input.y = 20;
        input.width = 300;
        input.height = 26;
        addChild(input);

        var lines = new TextField();
        lines.name = "lines";
        lines.defaultTextFormat = new TextFormat("_sans", 14, 0x000000);
        lines.multiline = true;
        lines.background = true;
        lines.x = 20;
        lines.y = 60;
        lines.width = 300;
        lines.height = 110;
        var text = [for (i in 1...21) "line " + i];
        lines.text = text.join("\n");
        addChild(lines);

        var copy = new Sprite();
        copy.name = "copy";
        copy.graphics.beginFill(0xFFCC00);
        copy.graphics.drawRect(0, 0, 120, 40);
        copy.graphics.endFill();
        copy.x = 20;
        copy.y = 200;
        copy.buttonMode = true;
        copy.addEventListener(MouseEvent.CLICK, function(_) {
            System.setClipboard(copyText);
            report("copied", copyText);
        });
        addChild(copy);

        ExternalInterface.addCallback("text", function():String return input.text);
        ExternalInterface.addCallback("setText", function(value:String):Void input.text = value);
        ExternalInterface.addCallback("scrollV", function():Int return lines.scrollV);
        ExternalInterface.addCallback("focusInput", function():Void stage.focus = input);
        ExternalInterface.addCallback("copyText", function(value:String):Void copyText = value);

        input.addEventListener(TextEvent.TEXT_INPUT, function(e:TextEvent) report("textInput", e.text));
    }

    function start() {
        stage.scaleMode = StageScaleMode.NO_SCALE;
        stage.align = StageAlign.TOP_LEFT;
        stage.addEventListener(KeyboardEvent.KEY_DOWN, function(e:KeyboardEvent) report("keyDown", e.keyCode));
        stage.addEventListener(MouseEvent.MOUSE_WHEEL, function(e:MouseEvent) {
            report("wheel", e.delta, e.target.name);
        });
        var params:Dynamic = flash.Lib.current.loaderInfo.parameters;
        if (params.focus != "none")
            stage.focus = cast getChildByName("input");
        report("ready");
    }

    function report(kind:String, ?a:Dynamic, ?b:Dynamic) {
        ExternalInterface.call("Event", kind, a, b);
    }

    static function main() {
        var probe = new Main();
        flash.Lib.current.addChild(probe);
        probe.start();
    }
}
