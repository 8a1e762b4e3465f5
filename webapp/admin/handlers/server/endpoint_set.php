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

// A refusal keeps what was typed beside the form.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $endpoint = trim($request->field('endpoint'));
    $envelope = command($app, $request, $operator, ['settings', 'set', '--endpoint=' . $endpoint]);
    if (!$envelope->success) {
        return view('server/endpoint.html.twig', ['title' => 'Endpoint', 'section' => 'server', 'endpoint' => $endpoint,
            'refusal' => serverFailure($envelope)], $operator, serverStatus($envelope));
    }
    flash(true, 'Endpoint saved: configurations made from now on name it.');
    return Page::redirect('/server/endpoint');
});
