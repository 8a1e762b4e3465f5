<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\serverStatus;
use function Quorix\Web\Admin\view;

// The text goes on standard input, as typed: it is never a flag's value.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $text = str_replace("\r\n", "\n", $request->field('text'));
    $envelope = command($app, $request, $operator, ['motd', 'set'], $text);
    if (!$envelope->success) {
        return view('server/motd.html.twig', ['title' => 'Message of the day', 'section' => 'server', 'text' => $text,
            'refusal' => serverFailure($envelope)], $operator, serverStatus($envelope));
    }
    flash(true, trim($text) === '' ? 'Message cleared.' : 'Message saved.');
    return Page::redirect('/server/motd');
});
